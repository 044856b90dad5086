#pragma once

// The driver's methods that go to its backend, named once: the enum the program calls them by,
// and the text fault plans, call logs and diagnostics show. A method added here is a new
// enumerator everywhere at once; a misspelt one does not compile.

#include <QString>
#include <iterator>

namespace tessaro {

// clang-format off
#define TESSARO_MIRVALT_METHODS(X)                                                                 \
    X(GetCountLD) X(SetActiveLD) X(ShowProperties)                                                 \
    X(GetECRStatus) X(ReadLoaderVersion) X(ReadSerialNumber)                                       \
    X(GetTableStruct) X(ReadTable) X(WriteTable) X(ReadModelParamValue)                            \
    X(SetDFUMode) X(UpdateFirmware)                                                                \
    X(ResetSettings) X(SetDate) X(ConfirmDate) X(SetTime)                                          \
    X(ExchangeBytes)                                                                               \
    X(PrintStringWithWrap) X(PrintStringWithFont) X(GetFontMetrics)                                \
    X(FNAddTag) X(FNSendTag) X(FNSendTagOperation) X(FNBeginSTLVTag) X(FNSendSTLVTag)              \
    X(FNSendSTLVTagOperation)
// clang-format on

enum class TMirvaltMethod {
#define TESSARO_MIRVALT_ENUMERATOR(name) name,
    TESSARO_MIRVALT_METHODS(TESSARO_MIRVALT_ENUMERATOR)
#undef TESSARO_MIRVALT_ENUMERATOR
};

inline constexpr const char *MirvaltMethodNames[] = {
#define TESSARO_MIRVALT_NAME(name) #name,
    TESSARO_MIRVALT_METHODS(TESSARO_MIRVALT_NAME)
#undef TESSARO_MIRVALT_NAME
};

inline constexpr int MirvaltMethodCount = int(std::size(MirvaltMethodNames));

// "GetECRStatus", ... as the method is declared.
inline constexpr const char *MirvaltMethodName(TMirvaltMethod method)
{
    return MirvaltMethodNames[int(method)];
}
inline QString MirvaltMethodText(TMirvaltMethod method)
{
    return QString::fromLatin1(MirvaltMethodName(method));
}

} // namespace tessaro
