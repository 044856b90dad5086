// Which DFU tool a flash runs, what is checked before the register is put into DFU mode (the tool
// must start and answer), and what happens when the tool hangs.
#include "casename.h"
#include "fakeui.h"
#include "testfiles.h"
#include "util/settings.h"
#include "workflowfixture.h"

#include <QCryptographicHash>

using namespace tessaro;
using namespace tessaro::test;

namespace {

// Hex SHA-256 of the whole file, in the lower case that toHex gives, so a pin made from it matches
// exactly the bytes written to that file.
QString Sha256Of(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// True at the first shown message holding text anywhere in it; the messages carry a prefix such as
// "error: " and often more lines, so only a substring can be matched.
bool HasMessageContaining(const QString &text)
{
    for (const QString &m : Ui().Messages) {
        if (m.contains(text))
            return true;
    }
    return false;
}

// Each test gets its own empty bin and marks folders, and PATH is put back in TearDown so a test
// that narrows it cannot change the tool found by the next one.
class DfuToolTest : public WorkflowTest
{
public:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        SavedPath = qgetenv("PATH");
        Bin = NewTempDir(QStringLiteral("bin"));
        // The trailing slash lets Marks + mark in MarkingTool name a file inside the folder.
        Marks = NewTempDir(QStringLiteral("marks")) + QLatin1Char('/');
    }

    void TearDown() override
    {
        qputenv("PATH", SavedPath);
        WorkflowTest::TearDown();
    }

    // PATH holds only the test's own folder, so the machine's dfu-util is not found.
    void OnlyTestPath() { qputenv("PATH", QFile::encodeName(Bin)); }

    // A tool that leaves a mark when it runs and then flashes like the stand-in.
    QString MarkingTool(const QString &folder, const QString &name, const QString &mark)
    {
        // The mark is a file named after mark in Marks, so MarksLeft reads back which of the
        // written tools actually ran.
        return WriteMarkingScript(folder, name, Marks + mark, DfuSim());
    }

    // Files only, sorted by name, so the list compares in a fixed order against the expected
    // marks.
    QStringList MarksLeft() const { return QDir(Marks).entryList(QDir::Files, QDir::Name); }

    QByteArray SavedPath;
    QString Bin;
    QString Marks;
};

} // namespace

namespace {

// One way the check must refuse to flash: setup breaks one thing after the device and package are
// ready, message gives the text expected, and method is what the view reports as the chosen method
// (1 in the XModem case).
struct TCannotFlashCase
{
    const char *Name;
    std::function<void(DfuToolTest &)> setup;
    std::function<QString(DfuToolTest &)> message; // text the shown messages must contain
    int method = 0;
};

// With the setting empty and PATH holding only the test's folder, neither a configured tool nor
// one installed on the machine can be found.
void NoConfiguredTool(DfuToolTest &t)
{
    SetProgramSettingForRun(QStringLiteral("DfuTool"), QVariant());
    t.OnlyTestPath();
}
// A configured tool of these bytes, with the run bit.
void ConfigureTool(DfuToolTest &t, const QByteArray &bytes)
{
    // The fixed name broken-dfu is what CannotStart puts in the expected message.
    const QString path = t.Bin + QStringLiteral("/broken-dfu");
    WriteFile(path, bytes);
    // The run bit is added to the existing permissions, so the failure comes from what the file
    // holds, not from a missing permission.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    SetProgramSettingForRun(QStringLiteral("DfuTool"), path);
}
// The system's reason comes after a word naming the call that failed, which depends on Qt's version.
QString NotStartedBySystem(const QString &reason)
{
    // The second line is the note that the register was not put into DFU mode, expected whenever
    // the tool fails before that switch.
    return reason + QStringLiteral("\r\nККТ не переводилась в режим DFU");
}
QString CannotStart(DfuToolTest &t, const QString &reason)
{
    // The whole message for a tool that started but failed its version question: the path of
    // broken-dfu, then a reason with either the exit code and the tool's output or the time-out.
    return QStringLiteral("error: Не удалось запустить программу прошивки ") + t.Bin + QStringLiteral("/broken-dfu: ")
        + reason;
}
// Matched as a substring: the package's own tool copy is refused while its digest is not listed in
// the DfuToolSha256 setting.
const QString Untrusted = QStringLiteral("не указан в настройке \"DfuToolSha256\"");
// Expected for both methods, DFU and XModem, when a rule's file name leads out of the package
// folder.
const QString Outside = QStringLiteral("Правило пакета указывает файл \"../boot.bin\" вне пакета прошивки.");

std::vector<TCannotFlashCase> CannotFlashCases()
{
    // clang-format off
    return {
        {"image missing", [](DfuToolTest &t) { QFile::remove(t.Package + QStringLiteral("boot.bin")); },
         [](DfuToolTest &t) { return QStringLiteral("plain: File: ") + t.Package + QStringLiteral("boot.bin not found."); }},
        {"configured tool missing",
         [](DfuToolTest &t) { SetProgramSettingForRun(QStringLiteral("DfuTool"), t.Bin + QStringLiteral("/dfu-util")); },
         [](DfuToolTest &t) { return QStringLiteral("plain: File: ") + t.Bin + QStringLiteral("/dfu-util not found."); }},
        {"configured tool not executable",
         [](DfuToolTest &t) {
             // Created empty and never given the run bit; the temporary QFile is closed at the end
             // of the statement.
             QFile(t.Bin + QStringLiteral("/tool.txt")).open(QIODevice::WriteOnly);
             SetProgramSettingForRun(QStringLiteral("DfuTool"), t.Bin + QStringLiteral("/tool.txt"));
         },
         [](DfuToolTest &) { return QStringLiteral("не является исполняемым файлом"); }},
        {"no tool anywhere", NoConfiguredTool,
         [](DfuToolTest &) { return QStringLiteral("plain: Не найдена программа прошивки DFU."); }},
        {"package tool not pinned",
         [](DfuToolTest &t) {
             // With no configured tool and nothing in PATH, the package's own copy is the only
             // candidate left, so the digest rule decides.
             NoConfiguredTool(t);
             // Had this copy been run it would leave a "package" mark; the final MarksLeft check
             // proves it was not.
             t.MarkingTool(t.Package, QStringLiteral("dfu-util-static.exe"), QStringLiteral("package"));
         },
         [](DfuToolTest &) { return Untrusted; }},
        {"package tool pinned to another digest",
         [](DfuToolTest &t) {
             NoConfiguredTool(t);
             t.MarkingTool(t.Package, QStringLiteral("dfu-util-static.exe"), QStringLiteral("package"));
             SetProgramSettingForRun(QStringLiteral("DfuToolSha256"), QString(64, u'0'));
         },
         [](DfuToolTest &) { return Untrusted; }},
        {"tool with an interpreter that does not exist",
         [](DfuToolTest &t) { ConfigureTool(t, "#!/nonexistent/interpreter\nexit 0\n"); },
         [](DfuToolTest &) { return NotStartedBySystem(QStringLiteral("No such file or directory")); }},
        {"tool of random bytes",
         [](DfuToolTest &t) { ConfigureTool(t, QByteArray::fromHex("93c41fe2077ab0d95e11f4c62a8d03b7e9")); },
         [](DfuToolTest &) { return NotStartedBySystem(QStringLiteral("Exec format error")); }},
        {"tool that fails its version question",
         [](DfuToolTest &t) { ConfigureTool(t, "#!/bin/sh\necho 'libusb missing'\nexit 3\n"); },
         [](DfuToolTest &t) { return CannotStart(t, QStringLiteral("программа завершилась с кодом 3\r\nlibusb missing")); }},
        {"tool that hangs on its version question",
         [](DfuToolTest &t) {
             // The script never answers, and DfuListTimeoutMs of 500 stops the version question
             // after half a second, which the message shows as "0.5 с".
             ConfigureTool(t, "#!/bin/sh\nsleep 60\n");
             SetProgramSettingForRun(QStringLiteral("DfuListTimeoutMs"), 500);
         },
         [](DfuToolTest &t) { return CannotStart(t, QStringLiteral("программа не завершилась за 0.5 с и была остановлена")); }},
        {"rule file outside the package",
         [](DfuToolTest &t) {
             // A real file is placed at ../boot.bin, so the refusal comes from the path leaving
             // the package and not from a missing file.
             QFile::copy(t.Package + QStringLiteral("boot.bin"), t.Package + QStringLiteral("../boot.bin"));
             t.ChangeRules([](TFWRules &rules) { rules[0].filename = QStringLiteral("../boot.bin"); });
         },
         [](DfuToolTest &) { return Outside; }},
        {"rule file outside the package, XModem",
         [](DfuToolTest &t) {
             // Only the rule is changed; the XModem method is expected to give the same refusal as
             // the DFU one.
             t.ChangeRules([](TFWRules &rules) { rules[0].filename = QStringLiteral("../boot.bin"); });
         },
         [](DfuToolTest &) { return Outside; }, 1},
    };
    // clang-format on
}

} // namespace

class NothingIsTouchedWhenTheFlash : public DfuToolTest, public ::testing::WithParamInterface<TCannotFlashCase>
{
};

TEST_P(NothingIsTouchedWhenTheFlash, CannotGoAhead)
{
    const TCannotFlashCase &c = GetParam();
    // Device and package are set up before c.setup, so a case can remove or rewrite files of the
    // ready package.
    SaveDevice();
    StandardPackage();
    c.setup(*this);
    // The view reports this as the chosen method when the workflow asks for it.
    View.Method = c.method;
    // Clears what setup produced, so only the check's own messages and events are examined.
    Ui().Reset();
    // One yes is queued for the update prompt, so a refusal can only come from the checks made
    // before the flash.
    Ui().UpdatePromptAnswers = {true};

    Workflow->CheckConnectButtonClick();

    EXPECT_TRUE(HasMessageContaining(c.message(*this))) << Ui().Messages.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(Ui().Messages.last(), QStringLiteral("info: ПО не было обновлено."));
    // Every refusal in this table, whatever its cause, ends with the BootloaderFailed outcome.
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::BootloaderFailed);
    const virt::TVirtualState device = Device();
    EXPECT_FALSE(device.Dfu);
    EXPECT_EQ(device.FlashCount, 0);
    // The bootloader version is still the 105 the saved device started with.
    EXPECT_EQ(device.Bootloader, 105);
    // Checked before the backup too: no table was read for a flash that cannot happen.
    EXPECT_TRUE(Ui().WindowEvents().isEmpty()) << Ui().ProgressEvents.join(u'|').toStdString();
    // Stronger than FlashCount: none of the marking tools was started at all, not even for its
    // version question.
    EXPECT_TRUE(MarksLeft().isEmpty()) << MarksLeft().join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(DfuToolTest, NothingIsTouchedWhenTheFlash, ::testing::ValuesIn(CannotFlashCases()),
                         CaseName<TCannotFlashCase>);

namespace {

// Which candidates exist for one run, and the one mark that must be left; the package copy is
// always written and pinned.
struct TToolChoiceCase
{
    const char *Name;
    bool configured; // "DfuTool" names a tool
    bool inPath; // a dfu-util in PATH
    QString ran;
};

// Read top to bottom the cases give the preference: a configured tool, then dfu-util in PATH, then
// the package copy.
const TToolChoiceCase ToolChoiceCases[] = {
    {"the configured tool", true, true, QStringLiteral("configured")},
    {"dfu-util in PATH", false, true, QStringLiteral("path")},
    {"the pinned package copy", false, false, QStringLiteral("package")},
};

} // namespace

class TheInstalledToolComesFirst : public DfuToolTest, public ::testing::WithParamInterface<TToolChoiceCase>
{
};

TEST_P(TheInstalledToolComesFirst, AndThePackageCopyRunsOnlyWhenPinned)
{
    const TToolChoiceCase &c = GetParam();
    SaveDevice();
    StandardPackage();
    // PATH holds only Bin, so a dfu-util found there is the one this test wrote or none.
    OnlyTestPath();
    // The configured tool sits in Bin/own, which is not in PATH, so it can never also be picked as
    // the PATH candidate.
    SetProgramSettingForRun(QStringLiteral("DfuTool"),
                            c.configured ? MarkingTool(Bin + QStringLiteral("/own"), QStringLiteral("flasher"),
                                                       QStringLiteral("configured"))
                                         : QVariant());
    if (c.inPath)
        MarkingTool(Bin, QStringLiteral("dfu-util"), QStringLiteral("path"));
    // Written and pinned in all three cases, so the first two show that even a pinned package copy
    // loses to an installed tool.
    const QString packaged = MarkingTool(Package, QStringLiteral("dfu-util-static.exe"), QStringLiteral("package"));
    SetProgramSettingForRun(QStringLiteral("DfuToolSha256"), Sha256Of(packaged));
    Ui().Reset();
    Ui().UpdatePromptAnswers = {true};

    Workflow->CheckConnectButtonClick();

    // Exactly one message, the success note, so no refusal or warning was shown on the way.
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Установлена последняя версия ПО.")});
    EXPECT_EQ(Device().Firmware, QStringLiteral("C.2"));
    // A single mark: the chosen tool ran and no other candidate was started, not even to ask its
    // version.
    EXPECT_EQ(MarksLeft(), QStringList {c.ran});
}

INSTANTIATE_TEST_SUITE_P(DfuToolTest, TheInstalledToolComesFirst, ::testing::ValuesIn(ToolChoiceCases),
                         CaseName<TToolChoiceCase>);

// hang is the argument on which the tool sleeps: "-l" for the device list, "-D" for the download.
struct THangCase
{
    const char *Name;
    QByteArray hang; // the run of the tool that hangs
};

class AHangingToolIsStopped : public DfuToolTest, public ::testing::WithParamInterface<THangCase>
{
};

TEST_P(AHangingToolIsStopped, AndTheUserToldWhatToDo)
{
    const QByteArray hang = GetParam().hang;
    SaveDevice();
    StandardPackage();
    // The script sleeps 60 s only when its first argument equals hang; any other call is handed
    // with all its arguments to DfuSim, so the other step succeeds.
    SetProgramSettingForRun(
        QStringLiteral("DfuTool"),
        WriteScript(Bin, QStringLiteral("dfu-util"),
                    "[ \"$1\" = '" + hang + "' ] && sleep 60\nexec '" + DfuSim().toUtf8() + "' \"$@\"\n"));
    // Only the time-out of the hanging step is cut to 500 ms: DfuListTimeoutMs for "-l",
    // DfuFlashTimeoutMs for "-D".
    SetProgramSettingForRun(QLatin1String(hang == "-l" ? "DfuListTimeoutMs" : "DfuFlashTimeoutMs"), 500);
    Ui().Reset();
    Ui().UpdatePromptAnswers = {true};

    Workflow->CheckConnectButtonClick();

    // Both hangs come after the register entered DFU mode, so both cases expect the note that it
    // stayed there.
    EXPECT_TRUE(HasMessageContaining(QStringLiteral("не завершилась за 0.5 с и была остановлена.\r\nККТ "
                                                    "осталась в режиме DFU")))
        << Ui().Messages.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(Ui().Messages.last(), QStringLiteral("info: ПО не было обновлено."));
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::BootloaderFailed);
    EXPECT_TRUE(Device().Dfu); // as the message says
    EXPECT_EQ(Device().FlashCount, 0);
    // Each show of the reboot indicator is matched by a hide, so a stopped tool does not leave it
    // on screen.
    EXPECT_EQ(Ui().Events.filter(QStringLiteral("reboot: show")).size(),
              Ui().Events.filter(QStringLiteral("reboot: hide")).size());
    // The package is gone, and with it any further check of this run.
    EXPECT_FALSE(QDir(Package).exists());
    EXPECT_FALSE(Workflow->PackageLoaded());
    Ui().Reset();
    // A second check in the same run is refused at once instead of trying the flash again.
    Workflow->CheckConnectButtonClick();
    EXPECT_EQ(Ui().Messages,
              QStringList {QStringLiteral("error: Пакет прошивки не загружен, проверка ККТ "
                                          "невозможна. Запустите Tessaro снова.")});
    // Error rather than BootloaderFailed, since no flash was attempted this time.
    EXPECT_EQ(Workflow->LastOutcome(), TCheckOutcome::Error);
}

INSTANTIATE_TEST_SUITE_P(DfuToolTest, AHangingToolIsStopped,
                         ::testing::Values(THangCase {"list", "-l"}, THangCase {"flash", "-D"}), CaseName<THangCase>);
