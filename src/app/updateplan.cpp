/*
 * Works out, from the package's rules alone, the chain of passes that would take a register from
 * its read identity until no rule applies, and renders that plan as wrapped text for a person.
 * PlanUpdate repeatedly takes a cycle of rules through CycleRules and asks a TPassChain whether
 * the cycle's starting identity was met before. If it was not, it appends one TPlannedPass per
 * rule, each assuming the previous pass verified, so one pass's After becomes the next pass's
 * Before. PlanLines turns the result into lines: PassLines for each pass, RulesLoopText for a
 * loop, and a total of waits, each broken by Wrapped.
 */
#include "updateplan.h"

#include "app/exitstatus.h"
#include "util/codepage.h"

#include <numeric>

namespace tessaro {
namespace {

int SumWaits(const QList<TPlannedWait> &waits)
{
    return std::accumulate(waits.begin(), waits.end(), 0, [](int sum, const TPlannedWait &w) { return sum + w.Ms; });
}

TPlannedPass PlanPass(const TFWRules &rules, int index, const TPlanIdentity &before, bool xmodem)
{
    const TFWRule &rule = rules.at(index);
    TPlannedPass pass;
    pass.RuleIndex = index;
    pass.Level = rule.level;
    pass.Image = rule.filename;
    pass.Before = before;
    // After starts as a copy of Before, so only what the rule's level changes is replaced: a
    // level-1 rule changes Bootloader only, any other level changes Firmware and Build.
    pass.After = before;
    if (rule.level == 1) {
        pass.After.Bootloader = rule.blver;
    } else {
        pass.After.Firmware = rule.fwver;
        pass.After.Build = rule.fwbuild;
    }
    // The driver's own transfer neither backs the tables up nor writes the rule's table changes.
    pass.SettingsKept = !xmodem && rule.savesetting;
    pass.TableChanges = xmodem ? 0 : int(rule.updatetables.size());
    // With DFU a pass waits for settle, restart and verification, for example level 1: 3000 +
    // 20000 + 2000 = 25000 ms. With XModem only the verification wait is planned.
    if (!xmodem) {
        pass.Waits << TPlannedWait {QStringLiteral("dfu-settle"), DfuSettleWait}
                   << TPlannedWait {QStringLiteral("restart"),
                                    rule.level == 1 ? RebootWaitBootloader : RebootWaitOther};
    }
    pass.Waits << TPlannedWait {QStringLiteral("verification"), VerificationDelay};
    return pass;
}

// Whole seconds show no decimals and others show one: 3000 gives "3 с" and 2500 gives "2.5 с".
QString Seconds(int ms)
{
    // A no-break space: a number and its unit stay on one line when a line is broken.
    return QString::number(ms / 1000.0, 'f', ms % 1000 == 0 ? 0 : 1) + QStringLiteral("\u00a0с");
}

QString IdentityText(const TPlanIdentity &identity)
{
    // Only the firmware text needs converting from the ANSI code page; build and bootloader are
    // printed as numbers, so an unread -1 shows as "-1".
    return QStringLiteral("прошивка %1, сборка %2, загрузчик %3")
        .arg(FromAnsi(identity.Firmware))
        .arg(identity.Build)
        .arg(identity.Bootloader);
}

QString WaitName(const QString &name)
{
    if (name == QStringLiteral("dfu-settle"))
        return QStringLiteral("DFU");
    if (name == QStringLiteral("restart"))
        return QStringLiteral("перезагрузка");
    // Any name other than the two checked above is shown as the verification wait.
    return QStringLiteral("проверка");
}

// The log window shows a line as far as it is wide (about 66 characters after the time stamp on an
// 800-pixel screen), so longer ones are broken at spaces, their continuation indented two more.
QStringList Wrapped(const QString &line, qsizetype width = 66)
{
    // Continuation lines are indented by the line's own leading spaces plus two.
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == u' ')
        ++indent;
    indent += 2;
    QStringList lines;
    QString rest = line;
    while (rest.size() > width) {
        // The cut is the last space at or before column width. When that falls inside the indent,
        // the first space after width is taken instead. With no space at all, the over-long rest
        // is kept whole.
        qsizetype cut = rest.lastIndexOf(u' ', width);
        // A cut inside the leading spaces would emit a blank line and leave a rest as long as
        // before, so the loop would never end. Example: width 66, an 80-character line with no
        // leading spaces and a space at 60 gives a first line of 60 characters and a rest of 2 +
        // 19 = 21.
        if (cut <= indent)
            cut = rest.indexOf(u' ', width);
        if (cut < 0)
            break;
        lines << rest.left(cut);
        rest = QString(indent, u' ') + rest.mid(cut + 1);
    }
    // The last piece, or the whole line when it fits, is always added, so the result is never
    // empty.
    return lines << rest;
}

// Gives six lines per pass. Passes are numbered from 1 while rule indices count from 0, matching
// the loop message.
QStringList PassLines(int number, const TPlannedPass &pass)
{
    const auto change = [](const QString &what, const QString &from, const QString &to) {
        return QStringLiteral("%1 %2 → %3").arg(what, from, to);
    };
    QStringList waits;
    for (const TPlannedWait &wait : pass.Waits)
        waits << WaitName(wait.Name) + u' ' + Seconds(wait.Ms);
    return {
        QStringLiteral("Проход %1: правило %2, уровень %3 (%4), образ %5")
            .arg(number)
            .arg(pass.RuleIndex)
            .arg(pass.Level)
            .arg(pass.Level == 1 ? QStringLiteral("загрузчик") : QStringLiteral("прошивка"), pass.Image),
        QStringLiteral("  ")
            + QStringList {change(QStringLiteral("загрузчик"), QString::number(pass.Before.Bootloader),
                                  QString::number(pass.After.Bootloader)),
                           change(QStringLiteral("прошивка"), FromAnsi(pass.Before.Firmware),
                                  FromAnsi(pass.After.Firmware)),
                           change(QStringLiteral("сборка"), QString::number(pass.Before.Build),
                                  QString::number(pass.After.Build))}
                  .join(QStringLiteral(", ")),
        QStringLiteral("  настройки ККТ: ")
            + (pass.SettingsKept ? QStringLiteral("сохраняются и восстанавливаются")
                                 : QStringLiteral("не сохраняются")),
        QStringLiteral("  изменения таблиц правила: ")
            + (pass.TableChanges > 0 ? QStringLiteral("применяются (%1)").arg(pass.TableChanges)
                                     : QStringLiteral("нет")),
        QStringLiteral("  ожидания %1: %2").arg(Seconds(pass.WaitMs()), waits.join(QStringLiteral(", "))),
        QStringLiteral("  не подтвердится версия: дальше не прошивается, код %1").arg(pass.ExitIfNotVerified()),
    };
}

} // namespace

// Only the three fields the rules match on are set, so FindRule sees the same identity the plan
// tracks.
TECRFwInfo TPlanIdentity::Info() const
{
    TECRFwInfo info;
    info.firmware = Firmware;
    info.build = Build;
    info.bootloader = Bootloader;
    return info;
}

int TPlannedPass::WaitMs() const
{
    return SumWaits(Waits);
}

int TPlannedPass::ExitIfNotVerified() const
{
    // Level 1 maps to BootloaderFailed and every other level to FirmwareFailed.
    return int(Level == 1 ? TExitStatus::BootloaderFailed : TExitStatus::FirmwareFailed);
}

int TUpdatePlan::WaitMs() const
{
    return std::accumulate(Passes.begin(), Passes.end(), 0,
                           [](int sum, const TPlannedPass &pass) { return sum + pass.WaitMs(); });
}

// Both levels are looked up with the same identity, so the firmware rule is chosen as if the
// bootloader pass had not happened yet. A level with no match (FindRule gives -1) is left out, so
// a cycle holds zero, one or two rules.
QList<int> CycleRules(const TECRFwInfo &identity, const TFWRules &rules)
{
    QList<int> taken;
    for (const int level : {1, 2})
        if (const int index = FindRule(identity, rules, level); index != -1)
            taken << index;
    return taken;
}

// Searches for the earliest recorded cycle with this identity. Returns the rules of that cycle and
// every later cycle, each once, in first-met order. Example: cycles A[1,3], B[2]; entering A again
// returns [1,3,2], and the rules passed in are not added.
QList<int> TPassChain::Enter(const TPlanIdentity &identity, const QList<int> &rules)
{
    for (qsizetype first = 0; first < FCycles.size(); ++first) {
        if (!(FCycles[first].Identity == identity))
            continue;
        QList<int> loop;
        for (qsizetype i = first; i < FCycles.size(); ++i)
            for (const int rule : FCycles[i].Rules)
                if (!loop.contains(rule))
                    loop << rule;
        return loop;
    }
    // Only an identity not met before is recorded, so FCycles holds distinct identities.
    FCycles.push_back({identity, rules});
    return {};
}

TUpdatePlan PlanUpdate(const TFWRules &rules, const TECRFwInfo &start, bool xmodem)
{
    TUpdatePlan plan;
    plan.XModem = xmodem;
    plan.Start = TPlanIdentity::Of(start);
    TPassChain chain;
    TPlanIdentity current = plan.Start;
    // Each cycle's identity is made of the start's values and the rules' targets, so the chain
    // either runs out of rules or meets an identity again: the loop always ends.
    for (;;) {
        const QList<int> cycle = CycleRules(current.Info(), rules);
        if (cycle.isEmpty())
            break;
        // A repeated identity ends planning before the repeating passes are added; passes already
        // planned stay in the plan.
        if (QList<int> loop = chain.Enter(current, cycle); !loop.isEmpty()) {
            plan.LoopRules = std::move(loop);
            plan.LoopIdentity = current;
            break;
        }
        for (const int index : cycle) {
            plan.Passes << PlanPass(rules, index, current, xmodem);
            // Each rule of the cycle is planned from the identity the previous pass left.
            current = plan.Passes.back().After;
        }
    }
    return plan;
}

QString RulesLoopText(const QList<int> &rules, const TPlanIdentity &identity)
{
    QStringList numbers;
    for (const int rule : rules)
        numbers << QString::number(rule);
    return QStringLiteral("Правила пакета %1 (номера по порядку в rules.json, от 0) возвращают ККТ к версии, которая "
                          "уже была в этой проверке (%2): прошивка повторялась бы без конца. Повторная прошивка не "
                          "выполняется.")
        .arg(numbers.join(QStringLiteral(", ")), IdentityText(identity));
}

QStringList PlanLines(const TUpdatePlan &plan)
{
    QStringList lines {QStringLiteral("План обновления, способ %1")
                           .arg(plan.XModem ? QStringLiteral("XModem") : QStringLiteral("DFU")),
                       QStringLiteral("ККТ сейчас: ") + IdentityText(plan.Start)};
    // The nothing-to-flash line is shown only when there are neither passes nor a loop.
    if (plan.Passes.isEmpty() && !plan.Loops())
        lines << QStringLiteral("Прошивать нечего: ни одно правило пакета не подходит к этой ККТ.");
    for (qsizetype i = 0; i < plan.Passes.size(); ++i)
        lines << PassLines(int(i) + 1, plan.Passes[i]);
    if (plan.Loops())
        lines << RulesLoopText(plan.LoopRules, plan.LoopIdentity);
    // The total is printed even with no passes, as "0 с".
    lines << QStringLiteral("Всего ожиданий по плану: %1").arg(Seconds(plan.WaitMs()));
    QStringList wrapped;
    for (const QString &line : lines)
        wrapped << Wrapped(line);
    return wrapped;
}

} // namespace tessaro
