#pragma once

namespace tessaro {

// What the workflow needs of the main window's own controls. The Qt window, the terminal front
// end and the tests implement it; captions and messages go through the user-interface port.
class IMainView
{
public:
    virtual ~IMainView() = default;
    // The chosen flashing method: 0 "DFU", 1 "XModem".
    virtual int MethodIndex() const = 0;
    // "Проверить соединение с ККТ"
    virtual void SetCheckButtonEnabled(bool enabled) = 0;
    // The method list and "Настройка" (disabled while an XModem transfer runs).
    virtual void SetMethodControlsEnabled(bool enabled) = 0;
    // Asks the window to close; the close sequence follows.
    virtual void RequestClose() = 0;
};

} // namespace tessaro
