#pragma once

#include <QFont>

namespace tessaro {

// The windows' fonts by their pixel heights. Where Tahoma or Courier New is missing, Qt's font
// matching picks the nearest family the system has.
QFont TahomaFont(int pixelSize);
QFont TahomaPointFont(int pointSize);
QFont CourierFont(int pixelSize);
QFont CourierPointFont(int pointSize);

} // namespace tessaro
