#include "updateformunit.h"

#include "uifonts.h"
#include "windowplacement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaro {
namespace {

constexpr int TitleHeight = 25;

} // namespace

TUpdateForm::TUpdateForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateForm"));
    setWindowTitle(QStringLiteral("Доступно обновление"));
    setSizeGripEnabled(true);

    TitleLabel = new QLabel(QStringLiteral("TitleLabel"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setTextFormat(Qt::PlainText);
    TitleLabel->setFont(TahomaFont(21));
    TitleLabel->setAlignment(Qt::AlignCenter);
    TitleLabel->setFixedHeight(TitleLineHeight());
    // The label follows the window's width; its text may be wider than that.
    TitleLabel->setMinimumWidth(1);
    TitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    InfoMemo = new QPlainTextEdit(QStringLiteral("Some info"), Panel1);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setFont(TahomaFont(16));
    QPalette memoPalette = InfoMemo->palette();
    memoPalette.setColor(QPalette::Base, QToolTip::palette().color(QPalette::ToolTipBase));
    memoPalette.setColor(QPalette::Text, QToolTip::palette().color(QPalette::ToolTipText));
    InfoMemo->setPalette(memoPalette);
    // The release notes are to be read, not edited; Tab leaves them for the buttons.
    InfoMemo->setReadOnly(true);
    InfoMemo->setTabChangesFocus(true);
    auto *panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    panel1Layout->addWidget(InfoMemo);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(41);
    Button2 = new QPushButton(QStringLiteral("Обновить"), Panel2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFixedSize(75, 25);
    // Enter updates, wherever the focus is but on "Выйти".
    Button2->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("Выйти"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(75, 25);
    GrowFixedSizeToText(*Button1);
    GrowFixedSizeToText(*Button2);
    // Both buttons keep their distance from the right and bottom edges: 339 and 420 of 504.
    auto *buttons = new QHBoxLayout(Panel2);
    buttons->setContentsMargins(0, 9, 9, 7);
    buttons->setSpacing(6);
    buttons->addStretch();
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TitleLabel);
    layout->addWidget(Panel1, 1);
    layout->addWidget(Panel2);

    Panel2->setFixedHeight(std::max(41, Button2->height() + 16));
    setTabOrder(Button2, Button1);
    setTabOrder(Button1, InfoMemo);

    resize(504, 317);
    CentreOnScreen(*this);
}

void TUpdateForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FitOnScreen(*this);
    FitTitle();
    Button2->setFocus(Qt::OtherFocusReason);
}

void TUpdateForm::FitTitle()
{
    // A title the screen is too narrow for goes on as many lines as it needs instead of being cut.
    // The label spans the whole client width.
    const bool wraps = TitleLabel->fontMetrics().horizontalAdvance(TitleLabel->text()) >= width();
    TitleLabel->setWordWrap(wraps);
    TitleLabel->setFixedHeight(wraps ? std::max(TitleLineHeight(), TitleLabel->heightForWidth(width()))
                                     : TitleLineHeight());
}

int TUpdateForm::TitleLineHeight() const
{
    // The designed height, or the font's line where that is taller.
    return std::max(TitleHeight, TitleLabel->fontMetrics().height() + 2);
}

void TUpdateForm::Fill(const QString &title, const QString &info)
{
    TitleLabel->setText(title);
    // The label spans the whole client width without margins, so its width is the window's, also
    // before the layout has placed it.
    const int textWidth = TitleLabel->fontMetrics().horizontalAdvance(title);
    if (textWidth >= width())
        resize(textWidth + 50, height());
    InfoMemo->setPlainText(info);
}

bool TUpdateForm::Prompt(const QString &title, const QString &info)
{
    Fill(title, info);
    // Centred every time, as the width may have grown since the last prompt.
    CentreOnScreen(*this);
    return exec() == QDialog::Accepted;
}

} // namespace tessaro
