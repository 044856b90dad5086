#pragma once

#include <QString>

namespace tessaro::test {

// One set of fonts the windows are tried under: its folder and the families it gives to the
// windows' proportional, typewriter and serif fonts.
struct TFontSet
{
    QString Name;
    QString Folder;
    QString Sans;
    QString Mono;
    QString Serif;
};

// The set named by TESSARO_TEST_FONTS ("dejavu", "urw" or "liberation"; "dejavu" when unset);
// nullptr for a name it does not know.
const TFontSet *ChosenFontSet();

// Points fontconfig at the chosen set alone, through a configuration file of the test's own that
// includes none of the system's, so the machine's fonts never decide a result. The families the
// windows ask for ("Tahoma", "Courier New") and the generic ones map to the set's families. Call
// before the application object exists. False, with the reason in error, when the set's folder is
// missing or the file cannot be written.
bool UseFontSet(const TFontSet &set, const QString &folder, QString *error);

} // namespace tessaro::test
