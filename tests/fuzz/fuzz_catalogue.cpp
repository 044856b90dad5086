// The firmware catalogue as the update server sends it: decoded, split into lines, checked and
// parsed into entries.
#include "fuzzsupport.h"
#include "package/catalogue.h"
#include "package/inetutils.h"

using namespace tessaro;
using tessaro::fuzz::Check;

namespace {

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// Lines that can close an entry: those starting with "#" that are not comments.
qsizetype TerminatorLines(const QStringList &lines)
{
    qsizetype count = 0;
    for (const QString &line : lines)
        if (line.startsWith(u'#'))
            ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = DecodeText(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QStringList lines = SplitLines(text);
    for (const QString &line : lines)
        Check(!HasLineBreak(line), "a split line holds no line break");

    const TFirmwareList list = LoadFirmwareList(text);
    Check(!list.Empty || (lines.isEmpty() && list.Entries.isEmpty()), "only a text without lines is empty");
    // Every entry takes a name line, an address line and its "#" line after the header.
    Check(list.Entries.size() <= TerminatorLines(lines), "every entry listed has its \"#\" line");
    Check(3 * list.Entries.size() <= std::max<qsizetype>(lines.size() - 1, 0), "every entry has its lines");
    for (const TFirmwareInfo &entry : list.Entries) {
        Check(!HasLineBreak(entry.FFirmwareName) && !HasLineBreak(entry.FFileName), "names are single lines");
        Check(entry.FFirmwareInfo.isEmpty() || entry.FFirmwareInfo.startsWith(QStringLiteral("\r\n")),
              "each description line is preceded by CR LF");
    }

    const TCatalogue catalogue = ReadCatalogue(lines);
    if (catalogue.Ok) {
        Check(lines.size() >= 2 && lines.first() == QStringLiteral("ver2"), "an accepted catalogue starts with ver2");
        Check(catalogue.Entries.size() <= TerminatorLines(lines), "an accepted entry has its \"#\" line");
    } else {
        Check(!catalogue.Message.isEmpty(), "a refused catalogue says why");
        Check(catalogue.Entries.isEmpty(), "a refused catalogue lists nothing");
    }
    return 0;
}
