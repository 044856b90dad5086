#pragma once

#include <QString>

namespace tessaro {

// The texts the table operations send to their progress window: one description of the window
// with two bars and two labels, then one update per cell. Both are plain-ASCII JSON.

// tablesMax and fieldsMax are the maxima of the bars "progress1" and "progress2".
QString MakeProgressDescription(const QString &caption, int tablesMax, int fieldsMax);
// {"progress":{"progress1":..,"progress2":..,"label1":..,"label2":..}}
QString MakeProgressUpdate(int progress1, int progress2, const QString &label1, const QString &label2);

} // namespace tessaro
