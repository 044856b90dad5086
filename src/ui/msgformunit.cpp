/*
 * Builds the notice for an unsupported register model: a fixed-size dialog with a blank top panel,
 * a wrapped notice, a link label and an "Ok" button placed by hand at the bottom right. The
 * constructor sizes the window from what its texts need, never below the designed size, and
 * centres it. The dialog filters its own link label's events: hovering underlines the text, and a
 * left-button release inside the label opens the maker's site through the desktop's URL handler.
 */
#include "msgformunit.h"

#include "uifonts.h"
#include "util/usertexts.h"
#include "windowplacement.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaro {
namespace {

// The designed size; the window only ever grows past it, where the fonts need more room.
constexpr int DesignWidth = 589;
constexpr int DesignHeight = 181;
constexpr int LabelMargin = 3;
constexpr int ButtonMargin = 8; // from the right and bottom edges
constexpr int ButtonGap = 15; // between the link and the button

} // namespace

TMsgForm::TMsgForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("MsgForm"));
    setWindowTitle(QString());

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);

    Label1 = new QLabel(texts::UnsupportedModel, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(TahomaFont(16));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setWordWrap(true);
    // The designed height, or as many lines as the font needs at the designed width.
    Label1->setFixedHeight(std::max(61, Label1->heightForWidth(DesignWidth - 2 * LabelMargin)));

    Label2 = new QLabel(QString::fromLatin1(MakerSiteUrl), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setFont(TahomaFont(16));
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = Label2->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    Label2->setPalette(linkPalette);
    Label2->setAttribute(Qt::WA_Hover);
    // The dialog's eventFilter watches this label for enter, leave and release, which makes it
    // behave as a link.
    Label2->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    // The labels sit under each other with the usual three-pixel margins around them.
    for (QLabel *label : {Label1, Label2}) {
        auto *margins = new QVBoxLayout;
        margins->setContentsMargins(LabelMargin, LabelMargin, LabelMargin, LabelMargin);
        margins->addWidget(label);
        layout->addLayout(margins);
    }
    // The stretch takes any spare height, so the labels stay at the top when the window is taller
    // than they need.
    layout->addStretch();

    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Anchored to the right and bottom edges, under the labels; wider only where the font needs
    // it. The window grows with what its texts need.
    QRect button = GrowToText(*Button1, QRect(0, 0, 75, 25));
    // Panel, notice and link, plus top and bottom margins for each of the two labels: with a link
    // 20 high that is 41 + 61 + 20 + 12 = 134, and 134 + 15 + 25 + 8 = 182, one more than the
    // designed 181.
    const int labels = Panel1->height() + Label1->height() + Label2->sizeHint().height() + 4 * LabelMargin;
    const QSize size(std::max(DesignWidth, button.width() + 2 * ButtonMargin),
                     std::max(DesignHeight, labels + ButtonGap + button.height() + ButtonMargin));
    setFixedSize(size);
    // Bottom and right are inclusive pixel coordinates, hence the minus one: in a window 589 wide
    // the button ends at 580, leaving the eight pixels 581 to 588.
    button.moveBottomRight(QPoint(size.width() - 1 - ButtonMargin, size.height() - 1 - ButtonMargin));
    Button1->setGeometry(button);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    CentreOnScreen(*this);
}

void TMsgForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FitOnScreen(*this);
    Button1->setFocus(Qt::OtherFocusReason);
}

bool TMsgForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label2) {
        switch (event->type()) {
        case QEvent::Enter:
            Label2MouseEnter();
            break;
        case QEvent::Leave:
            Label2MouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            // A release counts as a click only for the left button with the pointer still inside
            // the label, so pressing and then dragging off the link opens nothing.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
                && Label2->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
                Label2Click();
            break;
        default:
            break;
        }
    }
    // The event is passed on rather than consumed, so the label still handles it as usual.
    return QDialog::eventFilter(watched, event);
}

void TMsgForm::Label2Click()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(MakerSiteUrl)));
}

void TMsgForm::Label2MouseEnter()
{
    QFont font = Label2->font();
    font.setUnderline(true);
    Label2->setFont(font);
}

void TMsgForm::Label2MouseLeave()
{
    QFont font = Label2->font();
    font.setUnderline(false);
    Label2->setFont(font);
}

} // namespace tessaro
