#pragma once

// The virtual registers the benchmarks write to: any number of tables, every cell set.

#include <QString>
#include <vector>

namespace tessaro::bench {

// Even fields and the serial (table 18, row 1, field 1) hold text, the others numbers.
bool CellIsText(int table, int field);
QString CellText(int table, int row, int field);
qint64 CellNumber(int table, int row, int field);

// Writes register id with the given tables of rows x fields and serial in table 18; false (with
// error) when the state file cannot be written.
bool CreateBenchDevice(const QString &id, const QString &serial, const std::vector<int> &tables, int rows, int fields,
                       QString *error);

} // namespace tessaro::bench
