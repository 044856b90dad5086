#pragma once

class QWidget;

namespace tessaro {

// Moves a top-level window to the middle of the primary screen.
void CentreOnScreen(QWidget &window);
// Moves a top-level window to the middle of another window; without one, of the screen.
void CentreOver(QWidget &window, const QWidget *owner);

} // namespace tessaro
