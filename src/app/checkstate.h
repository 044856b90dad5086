#pragma once

#include "app/updatehistory.h"
#include "app/updateplan.h"
#include "package/fwrules.h"
#include "telemetry/installreport.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tessaro {

enum class TCheckOutcome;
class TDeviceLock;
struct TRunDevice;
using TDeviceLocks = std::vector<std::unique_ptr<TDeviceLock>>;

// Everything one device check (or one recovery) knows: made when it starts and gone when it ends,
// so nothing of a check that failed half way is seen by the next one.
struct TCheckState
{
    TCheckState();
    ~TCheckState();
    TCheckState(const TCheckState &) = delete;
    TCheckState &operator=(const TCheckState &) = delete;

    // The device as this check last read it; empty while none has answered.
    TRunDevice Device() const;

    TCheckOutcome Outcome; // Error until the check ends one of its ways
    // The step of this check that failed, Successful while none has: what its outcome, records and
    // closing report say, never a failure of an earlier check.
    ostrel::TInstallResult FailRes = ostrel::TInstallResult::Successful;
    QString Serial; // of the device this check reads (or recovers)
    QString OwnerName; // the register's owner as it reports it, quotes and all
    TECRFwInfo ECRData; // the device as read last
    TECRFwInfo NewECRInfo; // the device as the last verification read it
    TECRFwInfo FirstECRInfo; // the device at the first read, for the closing report
    bool FirstStep = true; // the next read is the first one of the check
    bool NoUpdDialog = false; // one answer covers every step of the check
    bool RefuseUpdate = false; // the check ends as not updated
    bool NoAnswerSeen = false; // the device failed to answer at some point
    bool DeviceSeen = false; // a device answered (or the history named the one recovered)
    bool OneUpdate = false; // a flash went through to its verification
    bool PendingOffered = false; // the kept backup has been offered (or is the recovery's own)
    bool MismatchDeclined = false; // a backup that did not match the register, and no flash over it
    int RuleIndex = -1; // the rule matched last
    THistoryFlash Flash; // the flash under way, as the history records it
    bool ResumingFlash = false; // the register is already in DFU mode, its backup pending
    bool TimerEnabled = false; // an XModem transfer is being polled
    QStringList DfuSerials; // serials the DFU tool's last list named
    TDeviceLocks Locks; // released when the check ends
    TPassChain PassChain; // the identities this check has been through, to stop rules that go round
};

} // namespace tessaro
