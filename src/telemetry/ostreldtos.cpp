/*
 * Constructors that create Versions, Types and ServiceRootCertificates as empty owned objects, so
 * those getters return non-null until a setter replaces them.
 */
#include "ostreldtos.h"

namespace tessaro::ostrel {

TGatewayRegisterTypeEndpointsInfo::TGatewayRegisterTypeEndpointsInfo()
    : FVersions(std::make_unique<TGatewayRegisterTypeEndpointsInfoVersions>())
{ }

TGatewayRegisterInfo::TGatewayRegisterInfo()
    : FTypes(std::make_unique<TGatewayRegisterInfoTypes>())
    , FServiceRootCertificates(std::make_unique<TGatewayServiceRootCertificateInfoList>())
{ }

} // namespace tessaro::ostrel
