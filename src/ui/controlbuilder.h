#pragma once

#include <QString>
#include <memory>

class QLabel;
class QProgressBar;
class QWidget;

namespace tessaro {

// Controls of the progress window, made from one element of its JSON description. Every member
// is read with the JSON getters, so a missing one is reported and read as 0 or empty text.
// A "width" of -1 means the client width minus twice "left"; a "height" of -1 the client height
// minus twice "top". The controls come back without a parent.

// "progress" makes a progress bar, "label" a label, anything else nothing.
std::unique_ptr<QWidget> CreateControl(const QString &controlType, const QString &elementJson, int clientWidth,
                                       int clientHeight);
std::unique_ptr<QProgressBar> CreateProgressBar(const QString &elementJson, int clientWidth, int clientHeight);
std::unique_ptr<QLabel> CreateLabel(const QString &elementJson, int clientWidth, int clientHeight);

// Sets a bar's position the way the platform's bar does: kept inside its range.
void SetBarPosition(QProgressBar &bar, int position);

} // namespace tessaro
