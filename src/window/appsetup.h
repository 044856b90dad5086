#pragma once

namespace tessaro {

// What every window of the program shares, set once the QApplication exists: Qt's own texts
// (file dialogs, standard buttons, context menus) in Russian whatever the system's language, as
// the program speaks Russian throughout, and the program's icon. False when Qt's Russian
// translations are not installed; the windows then show Qt's texts in English.
bool SetUpProgramWindows();

} // namespace tessaro
