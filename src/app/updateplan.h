#pragma once

// The passes an update would take from a register's identity, worked out from the rules alone
// before anything is flashed, and the guard that stops passes coming back to an identity the
// same check has already been through.

#include "package/fwrules.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessaro {

// The designed waits of a flashing pass, in milliseconds.
inline constexpr int DfuSettleWait = 3000; // after the register enters DFU mode, before the tool runs
inline constexpr int RebootWaitBootloader = 20000; // the restart after a bootloader image
inline constexpr int RebootWaitOther = 30000; // the restart after any other image
inline constexpr int VerificationDelay = 2000; // before the flashed register is read back

// The part of an identity the rules look at: two identities equal here match the same rules.
struct TPlanIdentity
{
    QByteArray Firmware; // ANSI code page
    qint32 Build = -1;
    qint32 Bootloader = -1;

    static TPlanIdentity Of(const TECRFwInfo &info) { return {info.firmware, info.build, info.bootloader}; }
    TECRFwInfo Info() const;
    bool operator==(const TPlanIdentity &) const = default;
};

struct TPlannedWait
{
    QString Name; // "dfu-settle", "restart", "verification"
    int Ms = 0;
};

// One flash of the plan.
struct TPlannedPass
{
    int RuleIndex = -1; // in the package's rules, from 0
    int Level = 0; // 1 bootloader, 2 firmware
    QString Image; // the rule's file in the package
    TPlanIdentity Before;
    TPlanIdentity After; // as the verification expects to read it
    bool SettingsKept = false; // the settings tables are saved before and restored after
    int TableChanges = 0; // the rule's table changes written after the flash (0: none apply)
    QList<TPlannedWait> Waits;

    int WaitMs() const;
    // A pass whose register comes back with anything else than After ends the check with this
    // status: no later pass is flashed.
    int ExitIfNotVerified() const;
};

struct TUpdatePlan
{
    bool XModem = false; // the driver's own transfer instead of DFU
    TPlanIdentity Start; // the register as it was read
    QList<TPlannedPass> Passes;
    // Not empty when the passes come back to an identity met before: the rules of the passes that
    // go round (the check stops before repeating them).
    QList<int> LoopRules;
    TPlanIdentity LoopIdentity; // the identity met again

    bool Loops() const { return !LoopRules.isEmpty(); }
    int WaitMs() const;
};

// The rules one update cycle takes from identity: the bootloader's, then the firmware's. Both are
// matched against identity as read at the cycle's start, as the check does.
QList<int> CycleRules(const TECRFwInfo &identity, const TFWRules &rules);

// The identities one check has been through, each with the rules its cycle took.
class TPassChain
{
public:
    // A cycle starts from identity and takes rules. Returns the rules of every cycle since
    // identity was last met, in order without repeats, when it was met before in this chain
    // (nothing is recorded then); otherwise records the cycle and returns nothing.
    QList<int> Enter(const TPlanIdentity &identity, const QList<int> &rules);
    bool Empty() const { return FCycles.isEmpty(); }

private:
    struct TCycle
    {
        TPlanIdentity Identity;
        QList<int> Rules;
    };
    QList<TCycle> FCycles;
};

// Every pass the rules take from start, each assumed to verify, until no rule applies or the
// passes come back to an identity already met. xmodem: the route has no settle or restart wait and
// no table steps.
TUpdatePlan PlanUpdate(const TFWRules &rules, const TECRFwInfo &start, bool xmodem);

// The message of a check or plan stopped by rules that go round.
QString RulesLoopText(const QList<int> &rules, const TPlanIdentity &identity);
// The plan for people, one line per entry; the log window and the terminal show the same lines.
QStringList PlanLines(const TUpdatePlan &plan);

} // namespace tessaro
