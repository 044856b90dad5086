// The endpoint registry's answers, read by the converters into every one of the service's types.
// What is read must write out in a form that reads back to the same text.
#include "fuzzsupport.h"
#include "telemetry/ostreljson.h"
#include "util/errors.h"

using namespace tessaro;
using namespace tessaro::ostrel;
using tessaro::fuzz::Check;

namespace {

template<class T> void ReadAs(const QString &text)
{
    std::unique_ptr<T> value;
    try {
        value = TJsonConverter::FromJson<T>(text);
    } catch (const EConvertError &) {
        return; // a date member that is not a date, raised as the service's converters do
    }
    if (!value)
        return;
    const QString written = TJsonConverter::ToJson<T>(value.get());
    std::unique_ptr<T> again;
    try {
        again = TJsonConverter::FromJson<T>(written);
    } catch (const EConvertError &) {
        // A zoned date near the end of year 9999 turns into a five-digit year in UTC, which no
        // date text holds; nothing else may fail to read back.
        Check(written.contains(QStringLiteral("\"10000-")), "a written answer reads back");
        return;
    }
    Check(again != nullptr, "a written answer is JSON of the same kind");
    // A sub-object the answer gave as something else reads as nothing, which the writer leaves
    // out, and an absent one reads as its default: so the first round may gain defaults. From
    // then on writing and reading must agree exactly.
    const QString rewritten = TJsonConverter::ToJson<T>(again.get());
    if (rewritten == written)
        return;
    const std::unique_ptr<T> third = TJsonConverter::FromJson<T>(rewritten);
    Check(third != nullptr && TJsonConverter::ToJson<T>(third.get()) == rewritten,
          "a written answer reads back to the same text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ReadAs<TGatewayRegisterInfo>(text);
    ReadAs<TGatewayRegisterInfoTypes>(text);
    ReadAs<TGatewayRegisterTypeEndpointsInfo>(text);
    ReadAs<TGatewayEndpointInfoList>(text);
    ReadAs<TGatewayServiceRootCertificateInfoList>(text);
    ReadAs<TMetaServerDescription>(text);
    ReadAs<TPingResultInfo>(text);
    ReadAs<TWorkflowExceptionData>(text);
    return 0;
}
