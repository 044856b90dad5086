#pragma once

#include <QRect>

class QWidget;

namespace tessaro {

// Moves a top-level window to the middle of the primary screen.
void CentreOnScreen(QWidget &window);
// Moves a top-level window to the middle of another window; without one, of the screen.
void CentreOver(QWidget &window, const QWidget *owner);
// Centres a window over another (or the screen) when it is next shown, after it has taken its
// final size: a message box sizes itself only as it is shown.
void CentreOverWhenShown(QWidget &window, const QWidget *owner);
// Shrinks a top-level window to the available area of its screen (frame included once it has
// one) and moves it inside, so that a window designed in pixels still fits a scaled screen.
void FitOnScreen(QWidget &window);
// The available area of the screen the window is on (or the primary screen).
QRect AvailableScreenArea(const QWidget &window);

// The width a control needs to show its text whole: for buttons, check boxes, radio buttons and
// combo boxes (their longest item) the text plus the style's margins around it (not the style's
// minimum width); for one-line labels their size hint; 0 for word-wrapped labels, which wrap.
int TextWidthNeeded(const QWidget &control);
// A control's designed place, widened to TextWidthNeeded and made taller where the font is taller
// than the design allows.
QRect GrowToText(const QWidget &control, const QRect &design);
// The same for a control placed by a layout: its fixed width and height become at least what its
// text needs.
void GrowFixedSizeToText(QWidget &control);

} // namespace tessaro
