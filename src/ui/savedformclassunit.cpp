/*
 * Keeps a dialog's position and size in the program's settings, in a group named after its object
 * name: LoadPosition reads them back and the destructor writes them.
 */
#include "savedformclassunit.h"

#include "util/settings.h"

namespace tessaro {
namespace {

const QString Left = QStringLiteral("Left");
const QString Top = QStringLiteral("Top");
const QString Width = QStringLiteral("Width");
const QString Height = QStringLiteral("Height");

} // namespace

TSavedForm::TSavedForm(const QString &componentName, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(componentName);
}

TSavedForm::~TSavedForm()
{
    SavePosition();
}

void TSavedForm::LoadPosition()
{
    const auto settings = OpenProgramRegistry();
    settings->beginGroup(objectName());
    // Only the values that are there are applied; a first run keeps the designed geometry.
    const auto read = [&](const QString &key, int fallback) {
        bool ok = false;
        const int value = settings->value(key).toInt(&ok);
        // A value is used only when its key exists and converts to an integer; otherwise the
        // current geometry stays.
        return settings->contains(key) && ok ? value : fallback;
    };
    // True when both keys exist, even if their values do not convert; callers use it to decide
    // whether to centre the dialog.
    FPositionLoaded = settings->contains(Left) && settings->contains(Top);
    move(read(Left, x()), read(Top, y()));
    resize(read(Width, width()), read(Height, height()));
}

void TSavedForm::SavePosition() const
{
    const auto settings = OpenProgramRegistry();
    settings->beginGroup(objectName());
    settings->setValue(Left, x());
    settings->setValue(Top, y());
    settings->setValue(Width, width());
    settings->setValue(Height, height());
}

} // namespace tessaro
