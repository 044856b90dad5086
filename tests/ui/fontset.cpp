/*
 * Chooses one of three fixed font sets by the TESSARO_TEST_FONTS environment variable and makes
 * fontconfig use only that set. UseFontSet writes a fonts.conf into a given folder. The file names
 * the set's folder as the sole font directory, keeps fontconfig's cache in that folder too, and
 * maps the families the windows ask for and the generic names to the set's three families. It then
 * points FONTCONFIG_FILE at that file and clears the variables that would bring in the machine's
 * configuration, so it has to run before the application loads any font.
 */
#include "fontset.h"

#include <QDir>
#include <QFile>
#include <array>

namespace tessaro::test {
namespace {

const std::array<TFontSet, 3> &FontSets()
{
    // A function-local static, built on first use, so the pointers ChosenFontSet returns stay
    // valid for the rest of the run.
    static const std::array<TFontSet, 3> sets {{
        {QStringLiteral("dejavu"), QStringLiteral("/usr/share/fonts/truetype/dejavu"), QStringLiteral("DejaVu Sans"),
         QStringLiteral("DejaVu Sans Mono"), QStringLiteral("DejaVu Serif")},
        {QStringLiteral("urw"), QStringLiteral("/usr/share/fonts/opentype/urw-base35"), QStringLiteral("Nimbus Sans"),
         QStringLiteral("Nimbus Mono PS"), QStringLiteral("Nimbus Roman")},
        {QStringLiteral("liberation"), QStringLiteral("/usr/share/fonts/truetype/liberation2"),
         QStringLiteral("Liberation Sans"), QStringLiteral("Liberation Mono"), QStringLiteral("Liberation Serif")},
    }};
    return sets;
}

QString Escaped(const QString &text)
{
    // HTML escaping covers the characters XML reserves in text, so a family name or path holding &
    // or < cannot break the file.
    return text.toHtmlEscaped();
}

// Every name in from is served by the family to.
QString Aliases(const QStringList &from, const QString &to)
{
    // Gives one alias element per name, in the order given; an empty list gives an empty string.
    QString xml;
    for (const QString &family : from)
        xml += QStringLiteral(
                   "  <alias binding=\"same\"><family>%1</family><prefer><family>%2</family></prefer></alias>\n")
                   .arg(Escaped(family), Escaped(to));
    return xml;
}

} // namespace

const TFontSet *ChosenFontSet()
{
    // Unset and empty are treated alike; the match below is exact and case-sensitive, so "DejaVu"
    // instead of "dejavu" gives nullptr.
    const QString wanted = qEnvironmentVariableIsEmpty("TESSARO_TEST_FONTS")
        ? QStringLiteral("dejavu")
        : qEnvironmentVariable("TESSARO_TEST_FONTS");
    for (const TFontSet &set : FontSets())
        if (set.Name == wanted)
            return &set;
    return nullptr;
}

bool UseFontSet(const TFontSet &set, const QString &folder, QString *error)
{
    // Only files count here: a folder that holds just subfolders is reported as not installed.
    if (QDir(set.Folder).entryList(QDir::Files).isEmpty()) {
        *error = QStringLiteral("the font set %1 is not installed: %2 is missing or empty").arg(set.Name, set.Folder);
        return false;
    }
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                 "<fontconfig>\n");
    xml += QStringLiteral("  <dir>%1</dir>\n").arg(Escaped(set.Folder));
    // The cache is kept beside the configuration under the test's folder, so fontconfig does not
    // write into the user's own cache.
    xml += QStringLiteral("  <cachedir>%1</cachedir>\n").arg(Escaped(QDir(folder).filePath(QStringLiteral("cache"))));
    // A request that names no generic family ends in the proportional one, as a desktop's own
    // configuration makes it; the application's default font is asked for so.
    xml += QStringLiteral("  <match target=\"pattern\"><edit name=\"family\" mode=\"append_last\">"
                          "<string>sans-serif</string></edit></match>\n");
    xml += Aliases({QStringLiteral("Tahoma"), QStringLiteral("sans-serif"), QStringLiteral("sans")}, set.Sans);
    xml += Aliases({QStringLiteral("Courier New"), QStringLiteral("monospace"), QStringLiteral("mono")}, set.Mono);
    xml += Aliases({QStringLiteral("serif")}, set.Serif);
    xml += QStringLiteral("</fontconfig>\n");
    const QString path = QDir(folder).filePath(QStringLiteral("fonts.conf"));
    QFile file(path);
    // The folder is made first; a write that returns fewer bytes than the UTF-8 text has counts as
    // a failure.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(xml.toUtf8()) != xml.toUtf8().size()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
    // Nothing of the machine's: no system path to add to, no user configuration.
    qunsetenv("FONTCONFIG_PATH");
    qunsetenv("FONTCONFIG_SYSROOT");
    // On success error is left as the caller set it.
    return true;
}

} // namespace tessaro::test
