#pragma once

#include "virtualstate.h"

namespace tessaro::virt {

// What a new virtual register looks like; everything not given takes a factory default.
struct TNewDeviceOptions
{
    QString Id;
    QString ModelCode = QStringLiteral("0149");
    QString Serial; // empty: "000111" + ModelCode + "000123"
    QString Firmware = QStringLiteral("C.1");
    int Build = 22414;
    QDate FirmwareDate = QDate(2025, 6, 17);
    int Bootloader = 105;
    QString Name = QStringLiteral("ООО \"Ромашка\"");
    QString Inn = QStringLiteral("7701234567");
    int Mode = 4;
};

TVirtualState NewVirtualState(const TNewDeviceOptions &options);

// The factory settings tables of the device line: 25 tables, about three thousand cells.
std::map<int, TVirtualTable> DefaultTables();
// Model parameters by number (capabilities are booleans, the rest integers); 72 and 73 give the
// real numbers of tables 18 and 19.
std::map<int, QVariant> DefaultModelParams();
// Fonts 1 to 7 of an 80 mm printer (576 dots a line).
std::vector<TVirtualFont> DefaultFonts();

// Settings back to factory values. Table 18 (registration data, kept in the fiscal storage) and
// tables or fields the factory set does not have stay as they are.
void ResetToFactoryTables(TVirtualState &state);

} // namespace tessaro::virt
