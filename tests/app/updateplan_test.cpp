// The plan worked out from the rules alone, and the log window showing it before the first prompt.
#include "app/updateplan.h"
#include "workflowfixture.h"

using namespace tessaro;
using namespace tessaro::test;

namespace {

TECRFwInfo Identity(const QByteArray &firmware, int build, int bootloader)
{
    return TPlanIdentity {firmware, build, bootloader}.Info();
}

TFWRule Downgrade(const QByteArray &from, int toBuild)
{
    TFWRule rule = WorkflowTest::FirmwareRule(from, 100, "C.2", toBuild);
    rule.downallowed = true;
    rule.savesetting = false;
    return rule;
}

struct TPlanCase
{
    const char *Name;
    TFWRules Rules;
    TECRFwInfo Start;
    bool XModem;
    // Per pass: rule index, then the identity after it.
    QList<std::pair<int, TPlanIdentity>> Passes;
    QList<int> LoopRules;
    int WaitMs;
};

} // namespace

TEST(UpdatePlan, PassesFollowTheCheckCycleByCycle)
{
    TFWRule sameCycleFirmware = WorkflowTest::FirmwareRule("C.1", 100, "C.2", 22500);
    sameCycleFirmware.updatetables = {TUpdateTable {}, TUpdateTable {}};
    const TFWRule boot = WorkflowTest::BootloaderRule(105, 106);
    const TFWRule fwAfterBoot = WorkflowTest::FirmwareRule("C.1", 106, "C.2", 22500);
    const QList<TPlanCase> cases = {
        {"firmware waits for the new bootloader: one pass per cycle",
         {boot, fwAfterBoot},
         Identity("C.1", 22000, 105),
         false,
         {{0, {"C.1", 22000, 106}}, {1, {"C.2", 22500, 106}}},
         {},
         (3000 + 20000 + 2000) + (3000 + 30000 + 2000)},
        // The firmware rule is matched against the identity read before the bootloader pass.
        {"both rules in one cycle",
         {boot, sameCycleFirmware},
         Identity("C.1", 22000, 105),
         false,
         {{0, {"C.1", 22000, 106}}, {1, {"C.2", 22500, 106}}},
         {},
         60000},
        {"xmodem waits for the verification only",
         {boot, fwAfterBoot},
         Identity("C.1", 22000, 105),
         true,
         {{0, {"C.1", 22000, 106}}, {1, {"C.2", 22500, 106}}},
         {},
         4000},
        {"nothing applies", {boot, fwAfterBoot}, Identity("C.2", 22500, 106), false, {}, {}, 0},
        {"22414 -> 22500 -> 22414 goes round",
         {Downgrade("C.1", 22500),
          [] {
              TFWRule back = Downgrade("C.2", 22414);
              back.fwver = "C.1";
              return back;
          }()},
         Identity("C.1", 22414, 106),
         false,
         {{0, {"C.2", 22500, 106}}, {1, {"C.1", 22414, 106}}},
         {0, 1},
         70000},
    };
    for (const TPlanCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TUpdatePlan plan = PlanUpdate(c.Rules, c.Start, c.XModem);
        ASSERT_EQ(plan.Passes.size(), c.Passes.size());
        TPlanIdentity before = TPlanIdentity::Of(c.Start);
        for (qsizetype i = 0; i < c.Passes.size(); ++i) {
            const TPlannedPass &pass = plan.Passes[i];
            EXPECT_EQ(pass.RuleIndex, c.Passes[i].first);
            EXPECT_EQ(pass.Level, c.Rules[pass.RuleIndex].level);
            EXPECT_EQ(pass.Image, c.Rules[pass.RuleIndex].filename);
            EXPECT_TRUE(pass.Before == before);
            EXPECT_TRUE(pass.After == c.Passes[i].second)
                << pass.After.Firmware.toStdString() << ' ' << pass.After.Build << ' ' << pass.After.Bootloader;
            EXPECT_EQ(pass.SettingsKept, !c.XModem && c.Rules[pass.RuleIndex].savesetting);
            EXPECT_EQ(pass.TableChanges, c.XModem ? 0 : c.Rules[pass.RuleIndex].updatetables.size());
            before = pass.After;
        }
        EXPECT_EQ(plan.LoopRules, c.LoopRules);
        EXPECT_EQ(plan.WaitMs(), c.WaitMs);
    }
}

TEST(UpdatePlan, ALoopNamesOnlyTheRulesSinceTheIdentityWasFirstMet)
{
    TPassChain chain;
    const TPlanIdentity a {"A", 1, 106}, b {"B", 2, 106}, c {"C", 3, 106};
    EXPECT_TRUE(chain.Enter(a, {0}).isEmpty());
    EXPECT_TRUE(chain.Enter(b, {1, 2}).isEmpty());
    EXPECT_TRUE(chain.Enter(c, {2}).isEmpty());
    EXPECT_EQ(chain.Enter(b, {1, 2}), (QList<int> {1, 2}));
    // The same texts with another bootloader are another identity.
    EXPECT_TRUE(chain.Enter({"A", 1, 107}, {0}).isEmpty());
}

TEST(UpdatePlan, TheTextsNameTheRulesVersionsAndWaits)
{
    const TUpdatePlan plan = PlanUpdate({WorkflowTest::BootloaderRule(105, 106)}, Identity("C.1", 22000, 105), false);
    const QString text = PlanLines(plan).join(u'\n');
    for (const char *part :
         {"Проход 1: правило 0, уровень 1 (загрузчик), образ boot.bin", "загрузчик 105 → 106",
          "сохраняются и восстанавливаются",
          "ожидания 25\u00a0с: DFU 3\u00a0с, перезагрузка 20\u00a0с, проверка 2\u00a0с",
          "не подтвердится версия: дальше не прошивается, код 2", "Всего ожиданий по плану: 25\u00a0с"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString();
    EXPECT_TRUE(RulesLoopText({3, 4}, {"C.1", 22414, 106}).contains(QStringLiteral("Правила пакета 3, 4")));

    // The log window cuts what is wider than it: the loop's message is broken into lines that fit.
    TUpdatePlan loop = plan;
    loop.LoopRules = {0, 1};
    const QStringList lines = PlanLines(loop);
    EXPECT_TRUE(lines.join(u' ').simplified().contains(RulesLoopText(loop.LoopRules, loop.LoopIdentity).simplified()));
    for (const QString &line : lines)
        EXPECT_LE(line.size(), 66) << line.toStdString();
}

// The window's log shows the plan once the register is read, before the prompt is answered.
TEST_F(WorkflowTest, TheLogWindowShowsThePlanBeforeThePrompt)
{
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {false};

    Workflow->CheckConnectButtonClick();

    EXPECT_EQ(Device().FlashCount, 0);
    const QString log = Ui().ProgressEvents.join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("log info: Проход 1: правило 0, уровень 1 (загрузчик), образ boot.bin")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("log info: Проход 2: правило 1, уровень 2 (прошивка), образ fw.bin")));
    EXPECT_TRUE(log.contains(QStringLiteral("log info: Всего ожиданий по плану: 60\u00a0с")));
}
