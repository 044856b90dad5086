/*
 * Builds parentless progress bars and labels from one JSON element. Each member is read through
 * the JSON getters, which are passed UserInterface(). The control is first placed in the client
 * area and then given its content. CreateControl dispatches on the type name, and SetBarPosition
 * clamps a bar's position both at creation and on later updates.
 */
#include "controlbuilder.h"

#include "util/jsonget.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <climits>

namespace tessaro {
namespace {

void PlaceFromJson(QWidget &control, const QString &json, int clientWidth, int clientHeight)
{
    const int left = JsonGetInt(UserInterface(), QStringLiteral("left"), json);
    const int top = JsonGetInt(UserInterface(), QStringLiteral("top"), json);
    // In 64 bits: twice a position near the 32-bit limit must not overflow.
    qint64 width = JsonGetInt(UserInterface(), QStringLiteral("width"), json);
    if (width == -1)
        width = clientWidth - 2 * qint64(left);
    qint64 height = JsonGetInt(UserInterface(), QStringLiteral("height"), json);
    if (height == -1)
        height = clientHeight - 2 * qint64(top);
    // A negative result, for example when twice left exceeds the client width, becomes 0 instead
    // of an invalid size.
    control.setGeometry(left, top, int(std::clamp<qint64>(width, 0, INT_MAX)),
                        int(std::clamp<qint64>(height, 0, INT_MAX)));
}

} // namespace

std::unique_ptr<QWidget> CreateControl(const QString &controlType, const QString &elementJson, int clientWidth,
                                       int clientHeight)
{
    if (controlType == QLatin1String("progress"))
        return CreateProgressBar(elementJson, clientWidth, clientHeight);
    if (controlType == QLatin1String("label"))
        return CreateLabel(elementJson, clientWidth, clientHeight);
    // Any other type name gives nullptr, so the caller must check the result.
    return nullptr;
}

std::unique_ptr<QProgressBar> CreateProgressBar(const QString &elementJson, int clientWidth, int clientHeight)
{
    auto bar = std::make_unique<QProgressBar>();
    bar->setTextVisible(false);
    PlaceFromJson(*bar, elementJson, clientWidth, clientHeight);
    // Minimum before maximum before position, so each lands inside the range set so far.
    const int minimum = JsonGetInt(UserInterface(), QStringLiteral("min"), elementJson);
    const int maximum = JsonGetInt(UserInterface(), QStringLiteral("max"), elementJson);
    // Taking the larger of the two keeps the range from inverting: a max below min leaves min as
    // the only value.
    bar->setRange(minimum, qMax(minimum, maximum));
    SetBarPosition(*bar, JsonGetInt(UserInterface(), QStringLiteral("pos"), elementJson));
    bar->setObjectName(JsonGetStr(UserInterface(), QStringLiteral("name"), elementJson));
    return bar;
}

std::unique_ptr<QLabel> CreateLabel(const QString &elementJson, int clientWidth, int clientHeight)
{
    auto label = std::make_unique<QLabel>();
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceFromJson(*label, elementJson, clientWidth, clientHeight);
    label->setText(JsonGetStr(UserInterface(), QStringLiteral("caption"), elementJson));
    label->setObjectName(JsonGetStr(UserInterface(), QStringLiteral("name"), elementJson));
    return label;
}

void SetBarPosition(QProgressBar &bar, int position)
{
    // Clamping is needed because QProgressBar ignores a value outside its range; with a range of 0
    // to 100, a position of 150 becomes 100.
    bar.setValue(qBound(bar.minimum(), position, bar.maximum()));
}

} // namespace tessaro
