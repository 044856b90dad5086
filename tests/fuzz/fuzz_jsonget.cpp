// The typed JSON getters over outside texts (progress descriptions, rules, answers): the first
// line of the input is the key, the rest the JSON text. The same input also feeds the date
// reader: its first line is the date text, the second the format, the third's first character
// the separator.
#include "fuzzsupport.h"
#include "util/errors.h"
#include "util/jsonget.h"

#include <cmath>

using namespace tessaro;
using tessaro::fuzz::Check;

namespace {

// Each getter shows at most one message, and only together with its neutral value.
template<typename T> void CheckNeutralOnMessage(const T &value, const T &neutral)
{
    const int messages = fuzz::TakeMessageCount();
    Check(messages <= 1, "a getter shows at most one message");
    Check(messages == 0 || value == neutral, "a reported member gives the neutral value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype eol = text.indexOf(u'\n');
    const QString key = eol < 0 ? text : text.left(eol);
    const QString json = eol < 0 ? QString() : text.mid(eol + 1);

    fuzz::TakeMessageCount();
    CheckNeutralOnMessage(JsonGetStr(fuzz::QuietUi(), key, json), QString());
    CheckNeutralOnMessage(JsonGetInt(fuzz::QuietUi(), key, json), qint32(0));
    CheckNeutralOnMessage(JsonGetBool(fuzz::QuietUi(), key, json), false);
    const TDateTime date = JsonGetDate(fuzz::QuietUi(), key, json);
    Check(std::isfinite(date), "a date read is a finite number");
    CheckNeutralOnMessage(date, TDateTime(0));

    const QStringList lines = text.split(u'\n');
    if (lines.size() >= 3 && !lines[2].isEmpty()) {
        try {
            const TDateTime parsed = StrToDateFmt(lines[0], lines[1], lines[2].front());
            Check(std::isfinite(parsed), "a parsed date is a finite number");
        } catch (const EConvertError &) {
            // "Invalid date ...", as documented.
        }
    }
    return 0;
}
