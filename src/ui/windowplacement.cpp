#include "windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tessaro {

void CentreOnScreen(QWidget &window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.move(screen->geometry().center() - window.rect().center());
}

void CentreOver(QWidget &window, const QWidget *owner)
{
    if (!owner || !owner->isVisible()) {
        CentreOnScreen(window);
        return;
    }
    window.move(owner->frameGeometry().center() - window.rect().center());
}

} // namespace tessaro
