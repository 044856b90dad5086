// The JSON writer over the values the program's readers hand it: the input is read under the
// reading policy of the kind its first byte picks (so depth and size are bounded as in the
// program), written in both forms, and read back. Both forms must give the same value again, and
// the form for the program's own files must be plain ASCII.
#include "fuzzsupport.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"

#include <algorithm>

using namespace tessaro;
using tessaro::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    constexpr TInputKind Kinds[] = {TInputKind::Rules,    TInputKind::Backup,      TInputKind::ServiceAnswer,
                                    TInputKind::Progress, TInputKind::ImageHeader, TInputKind::VirtualState};
    const TInputKind kind = Kinds[data[0] % std::size(Kinds)];
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    TJson value;
    try {
        value = ReadJson(text, kind);
    } catch (const EJsonRead &) {
        return 0;
    }

    const std::string ascii = WriteJson(value, TJsonForm::Ascii);
    // Below 32 and above 127 is escaped; DEL itself stays, as the original writer kept it.
    Check(std::all_of(
              ascii.begin(), ascii.end(),
              [](char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F; }),
          "the ASCII form holds only ASCII without control characters");
    const std::string utf8 = WriteJson(value, TJsonForm::Utf8);
    Check(WriteJsonText(value).toStdString() == ascii, "the text form is the ASCII form");
    // What was read within the bounds is written within them and reads back unchanged (the
    // written text may be longer than the input, so it is read under the largest bound).
    for (const std::string *written : {&ascii, &utf8}) {
        TJson again;
        try {
            again = ReadJson(QByteArray::fromStdString(*written), TInputKind::VirtualState);
        } catch (const EJsonRead &) {
            Check(false, "a written value reads back");
        }
        Check(again == value, "a written value reads back to the same value");
    }
    return 0;
}
