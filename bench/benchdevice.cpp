/*
 * Builds the persisted state of a virtual register for the benchmarks, where every cell's content
 * is computed from its table, row and field so that any reader can recompute the expected value
 * with CellText or CellNumber. CreateBenchDevice starts from a fresh default state, replaces its
 * tables with the requested ones, and hands the whole state to the virtual store in one write.
 */
#include "benchdevice.h"

#include "device/virtual/defaultdevice.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualdevices.h"

namespace tessaro::bench {

bool CellIsText(int table, int field)
{
    // Field 1 of table 18 is text whatever its parity, since it carries the serial: (18,1) is
    // text, (5,1) a number, (5,2) text.
    return field % 2 == 0 || (table == 18 && field == 1);
}

QString CellText(int table, int row, int field)
{
    return QStringLiteral("Значение %1/%2/%3").arg(table).arg(row).arg(field);
}

qint64 CellNumber(int table, int row, int field)
{
    // Table 3, row 2, field 5 gives 3025; values stay distinct per cell while field is below 10
    // and row * 10 + field below 1000.
    return table * 1000 + row * 10 + field;
}

bool CreateBenchDevice(const QString &id, const QString &serial, const std::vector<int> &tables, int rows, int fields,
                       QString *error)
{
    virt::TNewDeviceOptions options;
    options.Id = id;
    options.Serial = serial;
    virt::TVirtualState state = virt::NewVirtualState(options);
    // Drops the default tables so only the requested ones exist.
    state.Tables.clear();
    for (const int t : tables) {
        virt::TVirtualTable table {t, QStringLiteral("Таблица %1").arg(t), rows, {}};
        for (int f = 1; f <= fields; ++f) {
            virt::TVirtualField field;
            field.Name = QStringLiteral("Поле %1").arg(f);
            field.IsText = CellIsText(t, f);
            // Text cells are 40 wide; numbers take 4 with a maximum of 99999.
            field.Size = field.IsText ? 40 : 4;
            field.Max = field.IsText ? 40 : 99999;
            for (int r = 1; r <= rows; ++r) {
                // Row 1 of field 1 in table 18 gets the serial instead of the computed text.
                if (field.IsText)
                    field.Texts << (t == 18 && f == 1 && r == 1 ? serial : CellText(t, r, f));
                else
                    field.Ints.push_back(CellNumber(t, r, f));
            }
            table.Fields.push_back(std::move(field));
        }
        state.Tables[t] = std::move(table);
    }
    return virt::TVirtualStore::Create(virt::VirtualStatePath(id), state, true, error);
}

} // namespace tessaro::bench
