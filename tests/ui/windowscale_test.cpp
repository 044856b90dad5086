// Every window of the program on a 1280x1024 screen at the scale factor this run was started with
// (ctest runs the binary at 1, 1.5 and 2): it lies inside the screen, no caption or text of its
// buttons and labels is cut, and nothing it holds is cut by its edge. The dialogs that belong to
// the main window open centred over it.
#include "fontset.h"
#include "modalanswer.h"
#include "support/fakeui.h"
#include "support/testenv.h"
#include "testcontext.h"
#include "virtualdevice.h"

#include "device/virtual/virtualsettings.h"
#include "ui/driversettingsdialog.h"
#include "ui/infoformunit.h"
#include "ui/logformunit.h"
#include "ui/msgformunit.h"
#include "ui/progressformunit.h"
#include "ui/progresstformunit.h"
#include "ui/qtuserinterface.h"
#include "ui/rebootformunit.h"
#include "ui/selectfirmwareformunit.h"
#include "ui/selectldformunit.h"
#include "ui/uifonts.h"
#include "ui/updateformunit.h"
#include "ui/visuallogger.h"
#include "util/settings.h"
#include "window/mainformunit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TModalAnswer;

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

QRect Screen()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The width the control has for its text, by the style's own measure of where the text goes.
int TextRoom(const QWidget &control)
{
    QStyle *style = control.style();
    if (const auto *push = qobject_cast<const QPushButton *>(&control)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        if (push->autoDefault() || push->isDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
    }
    if (const auto *box = qobject_cast<const QAbstractButton *>(&control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const bool radio = qobject_cast<const QRadioButton *>(box) != nullptr;
        return style->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, box)
            .width();
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(&control)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
    }
    return control.contentsRect().width();
}

QString TextOf(const QWidget &control)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(&control))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(&control))
        return label->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(&control))
        return combo->currentText();
    return {};
}

// A control inside a scroll area may be scrolled out of view; any other must be whole.
bool InScrollArea(const QWidget &child, const QWidget &window)
{
    for (const QWidget *w = child.parentWidget(); w && w != &window; w = w->parentWidget())
        if (w->inherits("QAbstractScrollArea"))
            return true;
    return false;
}

// Every line of a list whole in its width: a line longer than the list wraps and the item is as
// tall as its wrapped text.
QStringList ListFaults(const QListWidget &list, const QString &what)
{
    QStringList faults;
    const int viewport = list.viewport()->width();
    // The style's room on either side of an item's text.
    const int margins = 2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
    for (int i = 0; i < list.count(); ++i) {
        const QRect rect = list.visualItemRect(list.item(i));
        const QString text = list.item(i)->text();
        // Laid out as the list lays out its items: lines broken at words, one font height each.
        QTextLayout layout(text, list.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(rect.width() - margins);
            height += line.height();
        }
        layout.endLayout();
        const int needed = qCeil(height);
        if (rect.right() >= viewport)
            faults << what
                    + QStringLiteral(" line %1 is %2 px wide, the list %3").arg(i).arg(rect.width()).arg(viewport);
        if (needed > rect.height())
            faults << what
                    + QStringLiteral(" line %1 needs %2 px of height, has %3").arg(i).arg(needed).arg(rect.height());
    }
    return faults;
}

// Everything wrong with one shown window, one line each; empty when it fits.
QStringList Faults(const QWidget &window)
{
    QStringList faults;
    const QString name
        = window.objectName().isEmpty() ? QString::fromLatin1(window.metaObject()->className()) : window.objectName();
    const QRect frame = window.frameGeometry();
    if (!Screen().contains(frame))
        faults << QStringLiteral("%1 at %2,%3 %4x%5 leaves the screen %6x%7")
                      .arg(name)
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height())
                      .arg(Screen().width())
                      .arg(Screen().height());
    for (const QWidget *child : window.findChildren<QWidget *>()) {
        if (!child->isVisibleTo(&window) || child->window() != &window)
            continue;
        const QString what = name + QLatin1Char('/')
            + (child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className())
                                             : child->objectName());
        const QRect place(child->mapTo(&window, QPoint(0, 0)), child->size());
        if (!window.rect().contains(place) && !InScrollArea(*child, window))
            faults << what + QStringLiteral(" is cut by the window's edge");
        if (const auto *list = qobject_cast<const QListWidget *>(child))
            faults << ListFaults(*list, what);
        const QString text = TextOf(*child);
        if (text.isEmpty())
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(child); label && label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                faults << what
                        + QStringLiteral(" needs %1 px of height, has %2")
                              .arg(label->heightForWidth(label->width()))
                              .arg(label->height());
            continue;
        }
        const QFontMetrics metrics = child->fontMetrics();
        const int needed = metrics.size(Qt::TextShowMnemonic, text).width();
        const int room = TextRoom(*child);
        if (needed > room)
            faults << what + QStringLiteral(" \"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(room);
        if (metrics.height() > child->height())
            faults << what
                    + QStringLiteral(" \"%1\" is %2 px high, the line %3")
                          .arg(text)
                          .arg(child->height())
                          .arg(metrics.height());
    }
    return faults;
}

void ExpectFits(QWidget &window)
{
    Settle();
    ASSERT_TRUE(window.isVisible()) << window.objectName().toStdString();
    const QStringList faults = Faults(window);
    EXPECT_TRUE(faults.isEmpty()) << "scale " << qgetenv("QT_SCALE_FACTOR").toStdString() << ":\n"
                                  << faults.join(QLatin1Char('\n')).toStdString();
}

// Centred over the owner as far as the screen allows: a window that would leave the screen there
// is moved back onto it.
void ExpectCentredOver(const QWidget &window, const QWidget &owner)
{
    const QRect screen = Screen();
    const QRect frame = window.frameGeometry();
    QPoint ideal = owner.frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2);
    ideal.setX(std::clamp(ideal.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - frame.width())));
    ideal.setY(std::clamp(ideal.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - frame.height())));
    const QPoint offset = frame.topLeft() - ideal;
    // A few pixels for the frames, which the window system may add on one side more than the other.
    EXPECT_LE(offset.manhattanLength(), 6) << window.objectName().toStdString() << " is " << offset.x() << ","
                                           << offset.y() << " off the main window's centre";
}

const QString ProgressDescription = QStringLiteral(
    R"({"func":{"type":"notify","name":"showprogress"},"form":{"caption":"\u0421\u043e\u0445\u0440\u0430\u043d\u0435\u043d\u0438\u0435 \u0442\u0430\u0431\u043b\u0438\u0446.","left":3,"top":3,"width":-2,"height":-9,)"
    R"("controls":{"progress":[{"left":25,"top":25,"width":-1,"height":17,"min":1,"max":24,"pos":1,"name":"progress1"},)"
    R"({"left":25,"top":65,"width":-1,"height":17,"min":1,"max":18,"pos":1,"name":"progress2"}],)"
    R"("label":[{"left":25,"top":3,"width":-1,"height":17,"caption":"\u0422\u0430\u0431\u043b\u0438\u0446\u0430: %s","name":"label1"},)"
    R"({"left":25,"top":45,"width":-1,"height":17,"caption":"\u041f\u043e\u043b\u0435 %s","pos":1,"name":"label2"}]}}})");

class WindowScaleTest : public testing::Test
{
protected:
    void SetUp() override { test::ClearDriverSettings(); }
    void TearDown() override
    {
        test::ClearDriverSettings();
        OpenProgramRegistry()->remove(QStringLiteral("SelectLDForm"));
    }
};

// The windows below are measured in the set this run was started with, and in nothing else.
TEST_F(WindowScaleTest, OnlyTheChosenFontSetIsInUse)
{
    const test::TFontSet *set = test::ChosenFontSet();
    ASSERT_NE(set, nullptr);
    // Qt names the maker after a family that more than one has made: "Nimbus Sans [UKWN]".
    const auto family = [](const QFont &font) {
        return QFontInfo(font).family().remove(QRegularExpression(QStringLiteral(" \\[.*\\]$")));
    };
    EXPECT_EQ(family(TahomaFont(11)), set->Sans);
    EXPECT_EQ(family(CourierFont(13)), set->Mono);
    EXPECT_EQ(family(QApplication::font()), set->Sans);
    const QStringList families = QFontDatabase::families();
    for (const QString &other : {QStringLiteral("DejaVu Sans"), QStringLiteral("Nimbus Sans"),
                                 QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans Mono")}) {
        if (other != set->Sans) {
            EXPECT_FALSE(families.contains(other))
                << other.toStdString() << " is in use under " << set->Name.toStdString();
        }
    }
}

TEST_F(WindowScaleTest, TheWindowsOfTheWorkflowFit)
{
    // A package whose rules are read, so that the main window stays open.
    const QString package = test::NewTempDir(QStringLiteral("pkg")) + QLatin1Char('/');
    QFile rules(package + QStringLiteral("rules.json"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(R"({"RULES":[]})");
    rules.close();
    test::TTestContext context;
    TMainForm main(context);
    main.Workflow().UsePackage(package, {});
    main.show();
    ExpectFits(main);

    TQtUserInterface ui;
    // Off the screen's centre, so that "centred over it" is told apart from "centred on the screen".
    main.move(Screen().topLeft() + QPoint(Screen().width() / 10, Screen().height() / 5));
    Settle();
    ui.SetMainWindow(&main);

    ui.ShowRebootProgress(QStringLiteral("Прошивка"), 1, 450, 170);
    ExpectFits(ui.RebootForm());
    ui.HideRebootProgress();

    ui.ShowBusy(TBusyWindow::Progress, QStringLiteral("Настройка"));
    ExpectFits(ui.ProrgessTForm());
    ui.HideBusy(TBusyWindow::Progress);

    ui.ShowDownloadProgress({315 * 1024 * 1024, 1024 * 1024 * 1024, 850 * 1024, 999 * 60 + 59});
    ASSERT_NE(ui.InfoForm(), nullptr);
    ExpectFits(*ui.InfoForm());
    ui.HideDownloadProgress();

    TProgressForm progress;
    progress.Do_Show(nullptr, ProgressDescription);
    progress.DoProgress(nullptr,
                        QStringLiteral(R"({"progress":{"progress1":9,"progress2":11,"label1":"X","label2":"Y"}})"));
    ExpectFits(progress);
    progress.Do_Hide(nullptr, {});

    TVisualLogger log(QStringLiteral("TECRTables"));
    log.Info(QStringLiteral("Таблица 1, ряд 1, поле 4: значение не записано, код 93"));
    // A line of the plan, as long as the plan's lines get.
    log.Info(QStringLiteral("  Проход 1: загрузчик 105 -> 106 (правило 2), DFU, ожидание перезагрузки до 45 с"));
    ExpectFits(*log.Form());

    // The modal ones, checked while they are open.
    const auto check = [&](const std::function<void()> &open, bool centred) {
        TModalAnswer answer([&](QWidget *window) {
            ExpectFits(*window);
            if (centred)
                ExpectCentredOver(*window, main);
            window->close();
        });
        open();
        EXPECT_TRUE(answer.Answered());
    };
    check([&] { ui.ShowMessage(TMsgKind::Error, QStringLiteral("Не удалось скачать файл прошивки.")); }, true);
    check([&] { ui.AskYesNo(QStringLiteral("Внимание"), QStringLiteral("Продолжить выполнение ?")); }, true);
    check([&] { ui.ShowUnsupportedModel(); }, false);
    check(
        [&] {
            ui.ShowUpdatePrompt(QStringLiteral("Функциональное ПО. Версия: \"C.2\", сборка: 22500, дата: 01.10.2026"),
                                QStringLiteral("Исправлена печать QR-кода на чеке коррекции."));
        },
        false);
    check(
        [&] {
            ui.ChooseFirmware({{QStringLiteral("Мирвальт-01Ф  ПО 3.2.118"), QStringLiteral("Описание")},
                               {QStringLiteral("Мирвальт-02Ф  ПО 2.9.77"), QString()}});
        },
        false);
    TDeviceGrid grid;
    grid.Header = {QStringLiteral("Наименование"), QStringLiteral("Тип подключения"),
                   QStringLiteral("Настройки COM порта"), QStringLiteral("Настройки TCP соединения")};
    grid.Rows = {{QStringLiteral("Касса 1"), QStringLiteral("Локально"), QStringLiteral("COM:3 115200 бит/с"), {}},
                 {QStringLiteral("Касса 2 (зал)"),
                  QStringLiteral("Подключение через TCP-сокет"),
                  {},
                  QStringLiteral("192.168.0.10:7778")}};
    grid.Enabled = {true, false};
    check([&] { ui.ChooseLogicalDevice(grid); }, true);
    ui.SetMainWindow(nullptr);
}

TEST_F(WindowScaleTest, TheDriverSettingsFit)
{
    virt::TLogicalDevice local;
    local.Name = QStringLiteral("Касса 1 в торговом зале у входа");
    virt::AddVirtualLogicalDevice(local, {});
    virt::TLogicalDevice socket;
    socket.Name = QStringLiteral("Касса 2 (зал)");
    socket.ConnectionType = 6;
    virt::AddVirtualLogicalDevice(socket, {});

    TDriverSettingsDialog dialog;
    dialog.show();
    ExpectFits(dialog);
    TModalAnswer answer([](QWidget *form) {
        ExpectFits(*form);
        form->close();
    });
    dialog.AddButton->click();
    EXPECT_TRUE(answer.Answered());
}

} // namespace
} // namespace tessaro
