/*
 * Places top-level windows on screen and sizes controls to their captions. Centring uses either
 * the primary screen or the owner's frame. FitOnScreen shrinks a window to its screen's available
 * area and then clamps its position. TCentreWhenShown repeats centring and fitting on each resize
 * and show until ShowToParent arrives. Caption sizing asks the style how much of a 200-pixel probe
 * rectangle goes to frame and indicator, then adds the text's width.
 */
#include "windowplacement.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <algorithm>

namespace tessaro {
namespace {

// Room left around a caption inside its control, so that it does not touch the frame.
constexpr int CaptionPadding = 2;

// May still return null when no screen exists at all.
const QScreen *ScreenOf(const QWidget &window)
{
    const QScreen *screen = window.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

int ButtonTextWidthNeeded(const QAbstractButton &button)
{
    const QString text = button.text();
    if (text.isEmpty())
        return 0;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = text;
    // The probe only has to leave the style a positive contents rect; the height is at least 25.
    option.rect = QRect(0, 0, 200, std::max(button.height(), 25));
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (const auto *push = qobject_cast<const QPushButton *>(&button)) {
        // The probe carries the auto-default feature so that it gets the same frame margins the
        // style gives the real button.
        if (push->autoDefault() || push->isDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
    } else {
        // For radio buttons and check boxes the contents rect excludes the indicator, so the
        // indicator counts as frame.
        contents = button.inherits("QRadioButton") ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents;
    }
    // For example, a 184-pixel contents rect in the 200-pixel probe gives a frame of 16, so a
    // 50-pixel caption needs 50 + 16 + 2 = 68.
    const int frame = option.rect.width() - button.style()->subElementRect(contents, &option, &button).width();
    // TextShowMnemonic measures the caption with its ampersand hidden, as it is drawn.
    return button.fontMetrics().size(Qt::TextShowMnemonic, text).width() + frame + CaptionPadding;
}

int ComboTextWidthNeeded(const QComboBox &combo)
{
    // The widest item decides; an empty combo needs only its frame plus padding.
    int longest = 0;
    for (int i = 0; i < combo.count(); ++i)
        longest = std::max(longest, combo.fontMetrics().horizontalAdvance(combo.itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.rect = QRect(0, 0, 200, std::max(combo.height(), 21));
    const int frame = option.rect.width()
        - combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo).width();
    return longest + frame + CaptionPadding;
}

// Follows the window's size while it is being shown; goes once it is shown.
class TCentreWhenShown : public QObject
{
public:
    TCentreWhenShown(QWidget &window, const QWidget *owner)
        : QObject(&window)
        , FWindow(window)
        , FOwner(owner)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &FWindow) {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
                CentreOver(FWindow, FOwner);
                FitOnScreen(FWindow);
            } else if (event->type() == QEvent::ShowToParent) {
                // The filter is removed before deleteLater, so later resizes no longer recentre
                // the window.
                FWindow.removeEventFilter(this);
                deleteLater();
            }
        }
        return false;
    }

private:
    // The filter is a child of the window, so it never outlives this reference.
    QWidget &FWindow;
    // If the owner is deleted, this reads as null and CentreOver falls back to the screen.
    QPointer<const QWidget> FOwner;
};

} // namespace

void CentreOverWhenShown(QWidget &window, const QWidget *owner)
{
    new TCentreWhenShown(window, owner);
}

void CentreOnScreen(QWidget &window)
{
    // Uses the primary screen's full geometry. For example, a 1920x1080 screen (centre 959,539)
    // and a 504x317 window (centre 251,158) move the window to 708,381.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.move(screen->geometry().center() - window.rect().center());
}

void CentreOver(QWidget &window, const QWidget *owner)
{
    // A hidden owner gives no useful place, so the window goes to the screen centre.
    if (!owner || !owner->isVisible()) {
        CentreOnScreen(window);
        return;
    }
    window.move(owner->frameGeometry().center() - window.rect().center());
}

QRect AvailableScreenArea(const QWidget &window)
{
    const QScreen *screen = ScreenOf(window);
    // The 1024x768 area is used only when there is no screen.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void FitOnScreen(QWidget &window)
{
    const QRect area = AvailableScreenArea(window);
    // The frame's size is known only once the window manager has framed the window.
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    const QSize room = area.size() - frame;
    // For example, room 800x560, size 1000x400 and minimum 900x100 give a minimum bounded to
    // 800x100 and a size of 800x400.
    const QSize size = window.size().boundedTo(room).expandedTo(window.minimumSize().boundedTo(room));
    if (size != window.size()) {
        // A fixed-size window would refuse the resize, so its limits are loosened first.
        if (window.minimumWidth() > size.width() || window.minimumHeight() > size.height())
            window.setMinimumSize(window.minimumSize().boundedTo(size));
        if (window.maximumWidth() > size.width() || window.maximumHeight() > size.height())
            window.setMaximumSize(window.maximumSize().boundedTo(room));
        window.resize(size);
    }
    QPoint at = window.pos();
    // std::max keeps the clamp's range valid when the window is wider than the area; 1920 wide,
    // 600 wide and frame 16 allow x up to 1304.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width() - frame.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height() - frame.height())));
    if (at != window.pos())
        window.move(at);
}

int TextWidthNeeded(const QWidget &control)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(&control))
        return ButtonTextWidthNeeded(*button);
    if (const auto *label = qobject_cast<const QLabel *>(&control))
        return label->wordWrap() ? 0 : label->sizeHint().width();
    if (const auto *combo = qobject_cast<const QComboBox *>(&control))
        return ComboTextWidthNeeded(*combo);
    // Other controls return 0, which keeps the design width.
    return 0;
}

QRect GrowToText(const QWidget &control, const QRect &design)
{
    QRect place = design;
    place.setWidth(std::max(design.width(), TextWidthNeeded(control)));
    // A caption needs its line and a little room above and below it.
    place.setHeight(std::max(design.height(), control.fontMetrics().height() + CaptionPadding));
    return place;
}

void GrowFixedSizeToText(QWidget &control)
{
    const QRect grown = GrowToText(control, QRect(QPoint(), control.size()));
    // Fixes the size only when something grew, so an unchanged control keeps its size limits.
    if (grown.size() != control.size())
        control.setFixedSize(grown.size());
}

} // namespace tessaro
