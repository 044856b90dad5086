#include "terminalui.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tessaro {
namespace {

QString KindTag(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Error:
        return QStringLiteral("error");
    case TMsgKind::Warning:
        return QStringLiteral("warning");
    case TMsgKind::Information:
        return QStringLiteral("info");
    case TMsgKind::Plain:
        return QStringLiteral("message");
    }
    return {};
}

// The table operations' progress window drawn as two bars: tables and fields.
class TTerminalProgress : public IProgressWindow
{
public:
    explicit TTerminalProgress(TTerminalUserInterface &ui)
        : FUi(ui)
    { }
    void Do_Show(QObject *, const QString &params) override
    {
        const auto description = nlohmann::json::parse(params.toStdString(), nullptr, false);
        const auto form
            = description.is_object() ? description.value("form", nlohmann::json::object()) : nlohmann::json::object();
        FCaption = QString::fromStdString(form.value("caption", std::string()));
        FMax = 0;
        const auto controls = form.value("controls", nlohmann::json::object());
        for (const auto &bar : controls.value("progress", nlohmann::json::array())) {
            if (bar.is_object() && bar.value("name", std::string()) == "progress1")
                FMax = bar.value("max", 0);
        }
    }
    void DoProgress(QObject *, const QString &params) override
    {
        const auto update = nlohmann::json::parse(params.toStdString(), nullptr, false);
        if (!update.is_object() || !update.contains("progress") || !update["progress"].is_object())
            return;
        const auto &progress = update["progress"];
        const int table = progress.value("progress1", 0);
        const QString label = QString::fromStdString(progress.value("label1", std::string()));
        FUi.DrawBar(FCaption + QLatin1Char(' ') + label, 1, FMax, table);
    }
    void Do_Hide(QObject *, const QString &) override { FUi.EndBar(); }

private:
    TTerminalUserInterface &FUi;
    QString FCaption;
    int FMax = 0;
};

class TTerminalLog : public IVisualLog
{
public:
    TTerminalLog(TTerminalUserInterface &ui, QTextStream &err)
        : FUi(ui)
        , FErr(err)
    { }
    void Debug(const QString &message) override { Write(QStringLiteral("[DEBUG]"), message); }
    void Info(const QString &message) override { Write(QStringLiteral("[INFO ]"), message); }

private:
    void Write(const QString &tag, const QString &message)
    {
        FUi.EndBar();
        FErr << tag << ' ' << message << Qt::endl;
    }
    TTerminalUserInterface &FUi;
    QTextStream &FErr;
};

} // namespace

TTerminalUserInterface::TTerminalUserInterface(TOptions options, QTextStream &out, QTextStream &err, QTextStream &in)
    : FOptions(std::move(options))
    , FOut(out)
    , FErr(err)
    , FIn(in)
{ }

void TTerminalUserInterface::ShowMessage(TMsgKind kind, const QString &text)
{
    EndBar();
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FOut << KindTag(kind) << ": " << shown << Qt::endl;
}

QString TTerminalUserInterface::ReadLine()
{
    FOut.flush();
    return FIn.atEnd() ? QString() : FIn.readLine().trimmed();
}

bool TTerminalUserInterface::Ask(const QString &question, bool assumed)
{
    EndBar();
    if (assumed) {
        FOut << question << " [y/N] y (--yes)" << Qt::endl;
        return true;
    }
    FOut << question << " [y/N] ";
    const QString answer = ReadLine().toLower();
    return answer == QStringLiteral("y") || answer == QStringLiteral("yes") || answer == QStringLiteral("д")
        || answer == QStringLiteral("да");
}

bool TTerminalUserInterface::AskYesNo(const QString &caption, const QString &text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Ask(QStringLiteral("warning: %1: %2").arg(caption, shown), FOptions.AssumeYes);
}

void TTerminalUserInterface::SetCaption(const QString &caption)
{
    if (caption == Caption())
        return;
    TNullUserInterface::SetCaption(caption);
    EndBar();
    FOut << "== " << caption << Qt::endl;
}

int TTerminalUserInterface::ChooseFirmware(const QList<TCatalogueChoiceEntry> &entries)
{
    EndBar();
    for (int i = 0; i < entries.size(); ++i)
        FOut << QStringLiteral("%1. %2").arg(i + 1).arg(entries[i].Name) << Qt::endl;
    QString answer = FOptions.Package;
    if (answer.isEmpty()) {
        FOut << "Package number (empty to leave): ";
        answer = ReadLine();
    }
    if (answer.isEmpty())
        return -1;
    bool isNumber = false;
    const int number = answer.toInt(&isNumber);
    if (isNumber && number >= 1 && number <= entries.size())
        return number - 1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].Name == answer)
            return i;
    }
    FOut << "error: no package " << answer << " in the catalogue" << Qt::endl;
    return -1;
}

int TTerminalUserInterface::ChooseLogicalDevice(const TDeviceGrid &grid)
{
    EndBar();
    FOut << "   " << grid.Header.join(QStringLiteral(" | ")) << Qt::endl;
    for (int i = 0; i < grid.Rows.size(); ++i) {
        const bool allowed = i < grid.Enabled.size() && grid.Enabled[i];
        FOut << QStringLiteral("%1. ").arg(i) << grid.Rows[i].join(QStringLiteral(" | "))
             << (allowed ? "" : "  (cannot be chosen)") << Qt::endl;
    }
    int row = FOptions.Device;
    if (row < 0) {
        FOut << "Device number (empty to cancel): ";
        bool ok = false;
        row = ReadLine().toInt(&ok);
        if (!ok)
            return -1;
    }
    if (row < 0 || row >= grid.Rows.size() || !grid.Enabled.value(row)) {
        FOut << "error: device " << row << " cannot be chosen" << Qt::endl;
        return -1;
    }
    return row;
}

bool TTerminalUserInterface::ShowUpdatePrompt(const QString &title, const QString &info)
{
    EndBar();
    FOut << "Доступно обновление: " << title << Qt::endl;
    QString shown = info;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!shown.isEmpty())
        FOut << shown << Qt::endl;
    return Ask(QStringLiteral("Обновить?"), FOptions.AssumeYes);
}

void TTerminalUserInterface::ShowUnsupportedModel()
{
    ShowMessage(TMsgKind::Plain,
                QStringLiteral("Мы очень сожалеем но данная модель ККТ не поддерживается. Если Вы "
                               "хотите своевременно получать обновления кассового ПО, то мы будем "
                               "рады сотрудничеству."));
}

QString TTerminalUserInterface::ChooseOpenFile(const QString &initialFolder)
{
    EndBar();
    FOut << "File to open (in " << initialFolder << "; empty to cancel): ";
    return ReadLine();
}

void TTerminalUserInterface::ShowRebootProgress(const QString &caption, int minimum, int maximum, int position)
{
    FRebootCaption = caption;
    FRebootMin = minimum;
    FRebootMax = maximum;
    FLastDrawn = -1;
    DrawBar(caption, minimum, maximum, position);
}

void TTerminalUserInterface::SetRebootProgress(int position)
{
    DrawBar(FRebootCaption, FRebootMin, FRebootMax, position);
}

void TTerminalUserInterface::HideRebootProgress()
{
    EndBar();
}

void TTerminalUserInterface::ShowBusy(TBusyWindow, const QString &caption)
{
    if (caption.isEmpty())
        return;
    EndBar();
    FOut << caption << "..." << Qt::endl;
}

void TTerminalUserInterface::DrawBar(const QString &caption, int minimum, int maximum, int position)
{
    constexpr int Width = 30;
    const int span = std::max(1, maximum - minimum);
    int percent = std::clamp((position - minimum) * 100 / span, 0, 100);
    // A log file gets a line per tenth rather than a bar redrawn in place.
    static const bool interactive = isatty(fileno(stderr));
    if (!interactive)
        percent -= percent % 10;
    if (FBarOpen && percent == FLastDrawn && caption == FLastCaption)
        return; // redraw only when something changes
    FLastDrawn = percent;
    FLastCaption = caption;
    const int filled = percent * Width / 100;
    const QString bar = caption + QStringLiteral(" [") + QString(filled, u'#') + QString(Width - filled, u'-')
        + QStringLiteral("] ") + QString::number(percent) + QLatin1Char('%');
    if (interactive) {
        FErr << '\r' << bar << "\x1b[K"; // clear what a longer caption left behind
        FBarOpen = true;
    } else {
        FErr << bar << Qt::endl;
    }
    FErr.flush();
}

void TTerminalUserInterface::EndBar()
{
    if (!FBarOpen)
        return;
    FErr << Qt::endl;
    FBarOpen = false;
    FLastDrawn = -1;
}

std::unique_ptr<IProgressWindow> TTerminalUserInterface::CreateProgressWindow()
{
    return std::make_unique<TTerminalProgress>(*this);
}

std::unique_ptr<IVisualLog> TTerminalUserInterface::CreateVisualLog(const QString &)
{
    return std::make_unique<TTerminalLog>(*this, FErr);
}

} // namespace tessaro
