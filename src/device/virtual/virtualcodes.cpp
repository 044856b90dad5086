/*
 * Turns result codes and device modes into the Russian texts the driver reports in
 * ResultCodeDescription and ECRModeDescription. CodeDescription handles the program's own codes
 * (MirvaltCode) and the virtual register's extra codes (VirtualCode) in a single switch.
 * ModeDescription handles modes 0 to 15. Any other number falls back to a generic text with the
 * number filled in, so neither function returns an empty string.
 */
#include "virtualcodes.h"

#include "device/mirvalt.h"

namespace tessaro::virt {

QString CodeDescription(int code)
{
    // The MirvaltCode and VirtualCode values share this switch, so they must all differ. Two equal
    // case labels would not compile, which means a new VirtualCode cannot reuse a MirvaltCode
    // number.
    switch (code) {
    case MirvaltCode::Ok:
        return QStringLiteral("Ошибок нет");
    case VirtualCode::NoAnswer:
        return QStringLiteral("Нет связи");
    case VirtualCode::Busy:
        return QStringLiteral("Устройство занято другим процессом");
    case VirtualCode::NoLogicalDevice:
        return QStringLiteral("Логическое устройство не найдено");
    case VirtualCode::FileNotFound:
        return QStringLiteral("Файл прошивки не найден");
    case VirtualCode::BadImage:
        return QStringLiteral("Файл не является образом прошивки");
    case VirtualCode::NotSupported:
        return QStringLiteral("Операция не поддерживается");
    case VirtualCode::BadParameter:
        return QStringLiteral("Некорректные параметры в команде");
    case MirvaltCode::PrinterBusy75:
        return QStringLiteral("Буфер печати переполнен");
    case VirtualCode::WrongPassword:
        return QStringLiteral("Неверный пароль");
    case MirvaltCode::PrinterBusy80:
        return QStringLiteral("Идет печать предыдущей команды");
    case MirvaltCode::NoSuchTable:
        return QStringLiteral("Таблица не определена");
    case VirtualCode::NoSuchCell:
        return QStringLiteral("Некорректный номер строки или поля");
    case VirtualCode::WrongMode:
        return QStringLiteral("Команда не поддерживается в данном режиме");
    case MirvaltCode::NotInitialised116:
        return QStringLiteral("ККТ не инициализирована");
    case MirvaltCode::NotInitialised120:
        return QStringLiteral("Замена ПО: требуется инициализация");
    case MirvaltCode::NotInitialised121:
        return QStringLiteral("Требуется технологическое обнуление");
    case MirvaltCode::ResetRetry:
        return QStringLiteral("Повторите команду");
    // An unlisted code, such as 200, gives the generic error text followed by 200. The caller
    // always gets a description that names the code.
    default:
        return QStringLiteral("Ошибка %1").arg(code);
    }
}

QString ModeDescription(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("Принтер в рабочем режиме");
    case 1:
        return QStringLiteral("Выдача данных");
    case 2:
        return QStringLiteral("Открытая смена, 24 часа не кончились");
    case 3:
        return QStringLiteral("Открытая смена, 24 часа кончились");
    case 4:
        return QStringLiteral("Закрытая смена");
    case 5:
        return QStringLiteral("Блокировка по неправильному паролю налогового инспектора");
    case 6:
        return QStringLiteral("Ожидание подтверждения ввода даты");
    case 7:
        return QStringLiteral("Разрешение изменения положения десятичной точки");
    case 8:
        return QStringLiteral("Открытый документ");
    case 9:
        return QStringLiteral("Режим разрешения технологического обнуления");
    case 10:
        return QStringLiteral("Тестовый прогон");
    case 11:
        return QStringLiteral("Печать полного фискального отчета");
    case 12:
        return QStringLiteral("Печать длинного отчета");
    case 13:
        return QStringLiteral("Работа с фискальным подкладным документом");
    case 14:
        return QStringLiteral("Печать подкладного документа");
    case 15:
        return QStringLiteral("Фискальный подкладной документ сформирован");
    // Modes past 15, or negative ones, give the unknown-mode text with the number, so mode 16
    // reads as unknown mode 16.
    default:
        return QStringLiteral("Неизвестный режим %1").arg(mode);
    }
}

} // namespace tessaro::virt
