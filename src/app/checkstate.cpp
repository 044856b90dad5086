/*
 * Builds the device identity a check reports from its state: the serial, the model code taken from
 * that serial, the owner name and the firmware last verified, or an empty identity before any
 * device answered.
 */
#include "checkstate.h"

#include "app/ecrutils.h"
#include "app/exitstatus.h"
#include "app/runevents.h"
#include "tables/devicelock.h"
#include "util/codepage.h"
#include "util/datetime.h"

namespace tessaro {

TCheckState::TCheckState()
    : Outcome(TCheckOutcome::Error)
{ }

TCheckState::~TCheckState() = default;

TRunDevice TCheckState::Device() const
{
    if (!DeviceSeen)
        return {};
    // Negative values mark fields that were never read, so they become empty text rather than
    // numbers.
    auto number = [](qint32 value) {
        return value < 0 ? QString() : QString::number(value);
    };
    return {Serial,
            FromAnsi(GetModelCode(ToAnsi(Serial))),
            OwnerName.isEmpty() ? FromAnsi(NewECRInfo.name) : OwnerName,
            {FromAnsi(NewECRInfo.firmware), number(NewECRInfo.build),
             NewECRInfo.date < 0 ? QString() : QDateFromDateTime(NewECRInfo.date).toString(Qt::ISODate),
             number(NewECRInfo.bootloader)},
            FromAnsi(NewECRInfo.Inn)};
}

} // namespace tessaro
