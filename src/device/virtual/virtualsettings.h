#pragma once

#include "virtualdevices.h"

#include <QList>
#include <QString>
#include <optional>

namespace tessaro::virt {

// The virtual driver's settings as its settings dialog shows and changes them: the logical
// devices, each with the virtual register it reaches. Every change checks its input first and
// throws tessaro::Exception with a message for the user when something is wrong, so nothing is
// half written.

// Connection types 0 ("Локально") to 6 ("Подключение через TCP-сокет") and baud-rate indexes 0
// (2400) to 6 (115200), as the driver knows them.
inline constexpr int ConnectionTypeCount = 7;
inline constexpr int BaudRateCount = 7;
// The connection types that reach the register over the network, through an address and port.
bool UsesNetworkConnection(int connectionType);

// What the settings say about a virtual register: its identity as the device reports it.
struct TRegisterIdentity
{
    QString Serial; // on adding, empty: made from ModelCode
    QString ModelCode = QStringLiteral("0149"); // characters 7-10 of the serial; empty: taken from it
    QString Firmware = QStringLiteral("C.1");
    int Build = 22414;
    int Bootloader = 105;
};

// One logical device as the dialog lists it.
struct TDriverSettingsRow
{
    int Index = 0; // zero-based, as the driver numbers logical devices
    TLogicalDevice Device;
    QString ConnectionText; // empty for an unknown connection type
    QString ComSettings; // local devices only
    QString TcpSettings; // devices behind a TCP socket only
    std::optional<TRegisterIdentity> Register; // none when no virtual register is behind it
    QString RegisterError; // why there is none
};

QList<TDriverSettingsRow> ListDriverSettings();

// The checks every change makes. CheckRegisterIdentity returns the identity with the serial made
// from the model code when none is given (the first one no other virtual register has), and the
// model code taken from the serial; a serial another register holds is refused. ownRegister: the
// register being edited, whose own serial is no conflict.
void CheckLogicalDevice(const TLogicalDevice &device);
TRegisterIdentity CheckRegisterIdentity(const TRegisterIdentity &identity, const QString &ownRegister = {});

// A new virtual register with this identity and a logical device reaching it, appended to the
// list; returns the new device's index. The device's VirtualDevice is chosen here.
int AddVirtualLogicalDevice(const TLogicalDevice &device, const TRegisterIdentity &identity);
// New settings for logical device index and a new identity for its register. The register it
// reaches stays the same; one whose state is gone is made again with this identity.
void EditVirtualLogicalDevice(int index, const TLogicalDevice &device, const TRegisterIdentity &identity);
// Removes logical device index, and its virtual register unless another device still reaches it.
void RemoveVirtualLogicalDevice(int index);

} // namespace tessaro::virt
