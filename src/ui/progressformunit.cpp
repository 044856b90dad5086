#include "progressformunit.h"

#include "controlbuilder.h"
#include "uifonts.h"
#include "util/jsonget.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "windowplacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaro {
namespace {

constexpr const char *HintProperty = "hint";

using json = TJson;

std::optional<json> Parse(const QString &text)
{
    try {
        return ReadJson(text.toUtf8(), TInputKind::Progress);
    } catch (const EJsonRead &) {
        return std::nullopt;
    }
}

// The getters read plain-ASCII JSON, the form the program writes its window texts in.
QString Text(const json &value)
{
    return WriteJsonText(value);
}

// -10..-2 is a fraction of the screen; anything else is pixels.
int ScreenFraction(int value, int screenSize)
{
    return value >= -10 && value <= -2 ? screenSize / -value : value;
}

QSize ScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1024, 768);
}

} // namespace

TProgressForm::TProgressForm(QWidget *parent)
    // A title and nothing to close it with: the table operation it shows cannot be stopped here.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("ProgressForm"));
    setFont(TahomaPointFont(8));
    resize(268, 62);
}

TProgressForm::~TProgressForm() = default;

QString TProgressForm::Hint(const QWidget &control)
{
    return control.property(HintProperty).toString();
}

void TProgressForm::Do_Show(QObject *, const QString &params)
{
    const std::optional<json> description = Parse(params);
    // A description without a "form" object cannot build a window either; say so the same way.
    if (!description || !description->is_object() || !description->contains("form")
        || !(*description)["form"].is_object()) {
        UserInterface().ShowMessage(TMsgKind::Plain, QStringLiteral("Invalid params: ") + params);
        return;
    }
    const json &form = (*description)["form"];
    const QString formText = Text(form);

    setWindowTitle(JsonGetStr(UserInterface(), QStringLiteral("caption"), formText));
    move(JsonGetInt(UserInterface(), QStringLiteral("left"), formText),
         JsonGetInt(UserInterface(), QStringLiteral("top"), formText));
    const QSize screen = ScreenSize();
    const int width = ScreenFraction(JsonGetInt(UserInterface(), QStringLiteral("width"), formText), screen.width());
    const int height = ScreenFraction(JsonGetInt(UserInterface(), QStringLiteral("height"), formText), screen.height());
    resize(qMax(width, 1), qMax(height, 1));
    const int clientWidth = this->width();
    const int clientHeight = this->height();

    if (!form.contains("controls"))
        return;
    const json &controls = form["controls"];

    const auto build = [&](const char *kind) {
        if (!controls.is_object() || !controls.contains(kind) || !controls[kind].is_array())
            return;
        const QString type = QString::fromLatin1(kind);
        for (const json &element : controls[kind]) {
            TFormControl record {type, CreateControl(type, Text(element), clientWidth, clientHeight)};
            if (record.Control) {
                record.Control->setParent(this);
                if (auto *label = qobject_cast<QLabel *>(record.Control.get())) {
                    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                    label->setProperty(HintProperty, label->text());
                }
                record.Control->show();
            }
            FFormControls.push_back(std::move(record));
        }
    };
    build("progress");
    build("label");
    HoldControls();

    CentreOnScreen(*this);
    FitOnScreen(*this);
    show();
}

void TProgressForm::HoldControls()
{
    // The description places its controls in pixels but sizes the window by fractions of the
    // screen: on a scaled screen a ninth of its height is less than the controls need. The
    // window then grows to hold them with the margins they keep at the top and left.
    QRect used;
    int left = INT_MAX;
    int top = INT_MAX;
    for (const TFormControl &record : FFormControls) {
        if (!record.Control)
            continue;
        QWidget &control = *record.Control;
        // A label is at least one line of its font high.
        if (qobject_cast<QLabel *>(&control) && control.height() < control.fontMetrics().height())
            control.resize(control.width(), control.fontMetrics().height());
        used |= control.geometry();
        left = std::min(left, std::max(0, control.x()));
        top = std::min(top, std::max(0, control.y()));
    }
    if (used.isEmpty())
        return;
    const QSize needed(used.right() + 1 + left, used.bottom() + 1 + top);
    if (needed.width() > width() || needed.height() > height())
        resize(size().expandedTo(needed));
}

void TProgressForm::closeEvent(QCloseEvent *event)
{
    // Alt+F4 or the window manager: the operation hides it when it is over.
    event->ignore();
}

void TProgressForm::DoProgress(QObject *, const QString &params)
{
    const std::optional<json> message = Parse(params);
    if (!message || !message->is_object() || !message->contains("progress"))
        return;
    const QString values = Text((*message)["progress"]);
    for (const TFormControl &record : FFormControls) {
        if (!record.Control)
            continue;
        const QString name = record.Control->objectName();
        if (record.ControlType == QLatin1String("progress")) {
            if (auto *bar = qobject_cast<QProgressBar *>(record.Control.get()))
                SetBarPosition(*bar, JsonGetInt(UserInterface(), name, values));
        } else if (record.ControlType == QLatin1String("label")) {
            if (auto *label = qobject_cast<QLabel *>(record.Control.get())) {
                // The value is read even for a template without %s, so a missing one is reported.
                const QString value = JsonGetStr(UserInterface(), name, values);
                QString caption = Hint(*label);
                const qsizetype at = caption.indexOf(QLatin1String("%s"));
                if (at >= 0)
                    caption.replace(at, 2, value);
                label->setText(caption);
            }
        }
    }
    update();
    QCoreApplication::processEvents();
}

void TProgressForm::Do_Hide(QObject *, const QString &)
{
    FFormControls.clear();
    hide();
}

} // namespace tessaro
