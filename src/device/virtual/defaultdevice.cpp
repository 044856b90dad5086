/*
 * Builds the factory state of a new virtual register (its settings tables, model parameters and
 * fonts) and can put the settings back to those values later. Small builders make one field at a
 * time by calling a per-row function for rows 1 to rows, and TTableSet collects the finished
 * tables by number. NewVirtualState joins DefaultModelParams, DefaultFonts and DefaultTables with
 * the caller's options, then writes the serial, INN and name into table 18. ResetToFactoryTables
 * builds a fresh DefaultTables on each call and copies its values over a stored state wherever the
 * two shapes agree.
 */
#include "defaultdevice.h"

#include <functional>

namespace tessaro::virt {
namespace {

using TRowValue = std::function<qint64(int row)>;
using TRowText = std::function<QString(int row)>;

// Calls value once for each row, counting rows from 1, so Ints ends up holding exactly rows
// entries in row order. Min and Max are stored as given; the generated values are not checked
// against them.
TVirtualField Int(const QString &name, int size, qint64 min, qint64 max, int rows, const TRowValue &value)
{
    TVirtualField f;
    f.Name = name;
    f.Size = size;
    f.Min = min;
    f.Max = max;
    for (int r = 1; r <= rows; ++r)
        f.Ints.push_back(value(r));
    return f;
}

// Same as the builder above, with every row given the one constant value, for example the 12 rows
// of table 3's hour field all getting 2.
TVirtualField Int(const QString &name, int size, qint64 min, qint64 max, int rows, qint64 value)
{
    return Int(name, size, min, max, rows, [value](int) { return value; });
}

// A text field's Max is its Size, so the range reads as a length limit from 0 up to Size
// characters; each row's text comes from value, called for rows 1 to rows.
TVirtualField Text(const QString &name, int size, int rows, const TRowText &value)
{
    TVirtualField f;
    f.Name = name;
    f.IsText = true;
    f.Size = size;
    f.Min = 0;
    f.Max = size;
    for (int r = 1; r <= rows; ++r)
        f.Texts << value(r);
    return f;
}

// Rows past the end of values get an empty string. Table 4 lists 6 strings for 14 rows, so rows 7
// to 14 are empty; an empty list leaves every row empty.
TVirtualField Text(const QString &name, int size, int rows, const QStringList &values)
{
    return Text(name, size, rows, [values](int r) { return r <= values.size() ? values.at(r - 1) : QString(); });
}

// Collects the tables keyed by their number, so the result iterates in ascending table order.
class TTableSet
{
public:
    std::map<int, TVirtualTable> Tables;

    void Add(int number, const QString &name, int rows, std::vector<TVirtualField> fields)
    {
        // Assigning through operator[] replaces any table already stored under this number, so a
        // second Add with the same number keeps only the later table.
        Tables[number] = TVirtualTable {number, name, rows, std::move(fields)};
    }
};

// Single-row tables of switches and small numbers: every field a byte 0..max with a default.
std::vector<TVirtualField> Settings(std::initializer_list<std::tuple<const char16_t *, qint64, qint64>> fields)
{
    std::vector<TVirtualField> result;
    // Size follows the maximum rather than always being one byte: a maximum above 255 gets two
    // bytes. Table 12's 1000 ms limit and table 14's 4096 and 32767 take size 2, while 255 still
    // fits in size 1. Every field here has one row and a minimum of 0.
    for (const auto &[name, max, value] : fields)
        result.push_back(Int(QString::fromUtf16(name), max > 255 ? 2 : 1, 0, max, 1, value));
    return result;
}

} // namespace

std::map<int, TVirtualTable> DefaultTables()
{
    TTableSet set;
    // Makes a per-row text function that appends the row number to prefix; row 3 of table 7
    // becomes the prefix followed by 3.
    const auto num = [](const QString &prefix) {
        return [prefix](int r) {
            return prefix + QString::number(r);
        };
    };

    set.Add(1, QStringLiteral("Тип и режим кассы"), 1,
            Settings({{u"Автоматическое обнуление денежной наличности", 1, 1},
                      {u"Печать рекламного текста", 1, 1},
                      {u"Печать необнуляемой суммы", 1, 0},
                      {u"Звуковой сигнал при ошибке", 1, 1},
                      {u"Использование весовых датчиков", 1, 0},
                      {u"Тип отрезки чека", 2, 1},
                      {u"Сжатие шрифта на чековой ленте", 1, 0},
                      {u"Количество строк рекламного текста", 10, 4},
                      {u"Печать заголовка документа", 1, 1},
                      {u"Открывать ящик при закрытии чека", 1, 1},
                      {u"Печать клише", 2, 1},
                      {u"Промотка ленты перед отрезкой", 20, 4},
                      {u"Яркость печати", 15, 8},
                      {u"Скорость печати", 3, 2},
                      {u"Печать итога крупным шрифтом", 1, 1},
                      {u"Печать налогов в чеке", 3, 1},
                      {u"Округление суммы чека", 100, 0},
                      {u"Запрет продажи без скидки", 1, 0},
                      {u"Печать QR-кода", 1, 1},
                      {u"Режим экономии ленты", 1, 0}}));

    // Table 2 has 30 rows. The password field holds the row number itself, and rows 29 and 30 get
    // their own names while rows 1 to 28 carry their row number in the name.
    set.Add(2, QStringLiteral("Пароли кассиров и администраторов"), 30,
            {Int(QStringLiteral("Пароль"), 4, 0, 99999999, 30, [](int r) { return qint64(r); }),
             Text(QStringLiteral("Имя"), 21, 30, [](int r) {
                 if (r == 29)
                     return QStringLiteral("АДМИНИСТРАТОР");
                 if (r == 30)
                     return QStringLiteral("СИС. АДМИНИСТРАТОР");
                 return QStringLiteral("КАССИР %1").arg(r);
             })});

    // The day field alternates by row parity: odd rows get 25 and even rows get 28. The month
    // field is the row number, so rows 1 to 12 cover months 1 to 12.
    set.Add(3, QStringLiteral("Таблица перевода времени"), 12,
            {Int(QStringLiteral("День"), 1, 1, 31, 12, [](int r) { return qint64(r % 2 ? 25 : 28); }),
             Int(QStringLiteral("Месяц"), 1, 1, 12, 12, [](int r) { return qint64(r); }),
             Int(QStringLiteral("Час"), 1, 0, 23, 12, 2), Int(QStringLiteral("Перевод"), 1, 0, 2, 12, 0)});

    set.Add(4, QStringLiteral("Текст в чеке"), 14,
            {Text(QStringLiteral("Строка"), 48, 14,
                  QStringList {QStringLiteral("  СПАСИБО ЗА ПОКУПКУ!"), QStringLiteral("  ЖДЕМ ВАС СНОВА"),
                               QStringLiteral("Тел. горячей линии: 8-800-000-00-00"), QString(),
                               QStringLiteral("ООО \"Ромашка\""), QStringLiteral("г. Москва, ул. Лесная, д. 5")})});

    set.Add(5, QStringLiteral("Наименования типов оплаты"), 16,
            {Text(QStringLiteral("Наименование"), 24, 16,
                  QStringList {QStringLiteral("НАЛИЧНЫМИ"), QStringLiteral("ЭЛЕКТРОННЫМИ"),
                               QStringLiteral("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА"), QStringLiteral("ПОСЛЕДУЮЩАЯ ОПЛАТА"),
                               QStringLiteral("ИНАЯ ФОРМА ОПЛАТЫ"), QStringLiteral("БАНКОВСКОЙ КАРТОЙ"),
                               QStringLiteral("ПОДАРОЧНЫЙ СЕРТИФИКАТ")})});

    set.Add(
        6, QStringLiteral("Налоговые ставки"), 6,
        {Int(QStringLiteral("Ставка"), 2, 0, 9999, 6,
             [](int r) {
                 // The list has exactly six entries and is indexed by r - 1, so this only works
                 // for rows 1 to 6, which is the table's row count.
                 return qint64(QList<int> {2000, 1000, 0, 0, 2000, 1000}.at(r - 1));
             }),
         Text(QStringLiteral("Наименование налога"), 18, 6,
              QStringList {QStringLiteral("НДС 20%"), QStringLiteral("НДС 10%"), QStringLiteral("НДС 0%"),
                           QStringLiteral("БЕЗ НДС"), QStringLiteral("НДС 20/120"), QStringLiteral("НДС 10/110")})});

    set.Add(7, QStringLiteral("Наименования отделов"), 16,
            {Text(QStringLiteral("Наименование"), 20, 16, num(QStringLiteral("ОТДЕЛ ")))});

    set.Add(8, QStringLiteral("Настройка шрифтов"), 7,
            {Int(QStringLiteral("Межстрочный интервал"), 1, 0, 255, 7, 2),
             Int(QStringLiteral("Сдвиг по горизонтали"), 1, 0, 255, 7, 0),
             Int(QStringLiteral("Растяжение по вертикали"), 1, 1, 4, 7, 1),
             Int(QStringLiteral("Растяжение по горизонтали"), 1, 1, 4, 7, 1)});

    // The receipt layout: one row per receipt element, the largest table of the set.
    std::vector<TVirtualField> layout;
    // The same constant sets both the values generated per field and the table's row count, so the
    // two always agree.
    const int layoutRows = 250;
    layout.push_back(Int(QStringLiteral("Номер шрифта"), 1, 1, 7, layoutRows, [](int r) { return qint64(1 + r % 3); }));
    layout.push_back(Int(QStringLiteral("Смещение"), 1, 0, 255, layoutRows, [](int r) { return qint64(r % 4 * 8); }));
    layout.push_back(
        Int(QStringLiteral("Длина поля"), 1, 0, 255, layoutRows, [](int r) { return qint64(16 + r % 32); }));
    layout.push_back(Int(QStringLiteral("Выравнивание"), 1, 0, 2, layoutRows, [](int r) { return qint64(r % 3); }));
    layout.push_back(Int(QStringLiteral("Печатать"), 1, 0, 1, layoutRows, [](int r) { return qint64(r % 5 != 0); }));
    layout.push_back(Int(QStringLiteral("Номер строки"), 2, 0, 1000, layoutRows, [](int r) { return qint64(r); }));
    layout.push_back(Int(QStringLiteral("Тип элемента"), 1, 0, 40, layoutRows, [](int r) { return qint64(r % 41); }));
    layout.push_back(Int(QStringLiteral("Инверсия"), 1, 0, 1, layoutRows, 0));
    set.Add(9, QStringLiteral("Формат чека"), layoutRows, std::move(layout));

    // The price is the row number times 10000, so row 16 holds 160000. Five bytes leave room for
    // the field's 4294967295 maximum.
    set.Add(10, QStringLiteral("Стоимость услуг"), 16,
            {Int(QStringLiteral("Цена"), 5, 0, 4294967295LL, 16, [](int r) { return qint64(r * 10000); }),
             Text(QStringLiteral("Наименование"), 32, 16, num(QStringLiteral("УСЛУГА ")))});

    set.Add(11, QStringLiteral("Параметры весов"), 1,
            Settings({{u"Тип весов", 5, 0},
                      {u"Номер порта", 16, 0},
                      {u"Скорость обмена", 6, 2},
                      {u"Таймаут", 255, 100},
                      {u"Дискретность", 255, 5},
                      {u"Единица измерения", 3, 1},
                      {u"Тарировка", 1, 0},
                      {u"Автоматическое взвешивание", 1, 0}}));

    set.Add(12, QStringLiteral("Периферийные устройства"), 1,
            Settings({{u"Денежный ящик", 2, 1},
                      {u"Дисплей покупателя", 3, 0},
                      {u"Сканер штрихкодов", 2, 1},
                      {u"Порт сканера", 16, 0},
                      {u"Пин-пад", 2, 0},
                      {u"Порт пин-пада", 16, 0},
                      {u"Считыватель карт", 1, 0},
                      {u"Импульс ящика, мс", 1000, 100},
                      {u"Пауза ящика, мс", 1000, 200},
                      {u"Индикация на дисплее", 3, 1},
                      {u"Подсветка дисплея", 1, 1},
                      {u"Звук сканера", 1, 1}}));

    set.Add(13, QStringLiteral("Настройки печати"), 1,
            Settings({{u"Ширина ленты", 1, 1},
                      {u"Плотность печати", 7, 3},
                      {u"Печать логотипа", 1, 0},
                      {u"Отступ сверху", 50, 5},
                      {u"Отступ снизу", 50, 10},
                      {u"Межстрочный интервал", 10, 2},
                      {u"Печать номера документа", 1, 1},
                      {u"Печать даты и времени", 1, 1},
                      {u"Печать кассира", 1, 1},
                      {u"Печать ИНН кассира", 1, 0}}));

    set.Add(14, QStringLiteral("Параметры SD-карты"), 1,
            Settings({{u"Статус карты", 255, 0},
                      {u"Запись журнала", 1, 1},
                      {u"Запись образа чека", 1, 0},
                      {u"Размер блока", 4096, 512},
                      {u"Свободно, МБ", 32767, 3710},
                      {u"Режим", 3, 0}}));

    set.Add(15, QStringLiteral("Параметры ОФД"), 1,
            {Text(QStringLiteral("Сервер"), 64, 1, QStringList {QStringLiteral("ofd.example.ru")}),
             Int(QStringLiteral("Порт"), 2, 0, 65535, 1, 7777),
             Int(QStringLiteral("Таймаут чтения ответа"), 2, 0, 65535, 1, 1000),
             Text(QStringLiteral("Адрес сайта ФНС"), 64, 1, QStringList {QStringLiteral("www.nalog.gov.ru")}),
             Text(QStringLiteral("Наименование ОФД"), 64, 1, QStringList {QStringLiteral("ООО \"Оператор данных\"")}),
             Text(QStringLiteral("ИНН ОФД"), 12, 1, QStringList {QStringLiteral("7704211201")}),
             Int(QStringLiteral("Интервал обмена, с"), 2, 0, 3600, 1, 60)});

    set.Add(16, QStringLiteral("Параметры сети"), 1,
            {Int(QStringLiteral("Получать адрес по DHCP"), 1, 0, 1, 1, 1),
             Text(QStringLiteral("IP-адрес"), 16, 1, QStringList {QStringLiteral("192.168.0.120")}),
             Text(QStringLiteral("Маска подсети"), 16, 1, QStringList {QStringLiteral("255.255.255.0")}),
             Text(QStringLiteral("Шлюз"), 16, 1, QStringList {QStringLiteral("192.168.0.1")}),
             Text(QStringLiteral("DNS-сервер"), 16, 1, QStringList {QStringLiteral("192.168.0.1")}),
             Int(QStringLiteral("TCP-порт"), 2, 0, 65535, 1, 7778), Int(QStringLiteral("Канал связи"), 1, 0, 4, 1, 1)});

    set.Add(17, QStringLiteral("Региональные настройки"), 1,
            Settings({{u"Часовой пояс", 11, 2},
                      {u"Формат даты", 2, 0},
                      {u"Язык", 3, 0},
                      {u"Код валюты", 999, 643},
                      {u"Положение десятичной точки", 1, 1},
                      {u"Разделитель разрядов", 1, 0},
                      {u"Автоматический переход на летнее время", 1, 0},
                      {u"Кодовая страница", 3, 1}}));

    // The serial, INN and user fields start empty here; NewVirtualState fills them in for a new
    // register, and ResetToFactoryTables never touches this table.
    set.Add(
        18, QStringLiteral("Регистрационные данные"), 1,
        {Text(QStringLiteral("Заводской номер ККТ"), 20, 1, QStringList {QString()}),
         Text(QStringLiteral("ИНН"), 12, 1, QStringList {QString()}),
         Text(QStringLiteral("Регистрационный номер ККТ"), 20, 1, QStringList {QStringLiteral("0000000001012345")}),
         Int(QStringLiteral("Система налогообложения"), 1, 0, 63, 1, 1),
         Int(QStringLiteral("Режим работы"), 1, 0, 255, 1, 0),
         Text(QStringLiteral("Адрес расчетов"), 128, 1, QStringList {QStringLiteral("г. Москва, ул. Лесная, д. 5")}),
         Text(QStringLiteral("Пользователь"), 128, 1, QStringList {QString()}),
         Text(QStringLiteral("Место расчетов"), 128, 1, QStringList {QStringLiteral("Магазин \"У дома\"")}),
         Int(QStringLiteral("Версия ФФД"), 1, 2, 4, 1, 4)});

    set.Add(19, QStringLiteral("Параметры ФН"), 1,
            {Text(QStringLiteral("Заводской номер ФН"), 16, 1, QStringList {QStringLiteral("9961440300123456")}),
             Text(QStringLiteral("Срок действия ФН"), 10, 1, QStringList {QStringLiteral("2027-06-30")}),
             Int(QStringLiteral("Версия ФН"), 1, 0, 255, 1, 2),
             Int(QStringLiteral("Количество перерегистраций"), 1, 0, 30, 1, 1),
             Int(QStringLiteral("Осталось перерегистраций"), 1, 0, 30, 1, 29),
             Int(QStringLiteral("Неотправленных документов"), 4, 0, 4294967295LL, 1, 0)});

    // Fields 9 and 10 change on every start of the device, so a comparison must skip them.
    set.Add(20, QStringLiteral("Параметры связи"), 1,
            {Int(QStringLiteral("Канал обмена с ОФД"), 1, 0, 4, 1, 1), Int(QStringLiteral("Тип модема"), 1, 0, 3, 1, 0),
             Text(QStringLiteral("Точка доступа"), 32, 1, QStringList {QStringLiteral("internet")}),
             Text(QStringLiteral("Пользователь APN"), 32, 1, QStringList {QString()}),
             Text(QStringLiteral("Пароль APN"), 32, 1, QStringList {QString()}),
             Int(QStringLiteral("Повторов соединения"), 1, 0, 10, 1, 3),
             Int(QStringLiteral("Пауза между повторами, с"), 1, 0, 255, 1, 30),
             Int(QStringLiteral("Режим Wi-Fi"), 1, 0, 2, 1, 0),
             Int(QStringLiteral("Счетчик включений"), 4, 0, 4294967295LL, 1, 17),
             Text(QStringLiteral("Время последнего включения"), 19, 1,
                  QStringList {QStringLiteral("2026-12-01 09:00:00")})});

    set.Add(21, QStringLiteral("Параметры маркировки"), 1,
            {Int(QStringLiteral("Проверка кодов маркировки"), 1, 0, 1, 1, 1),
             Text(QStringLiteral("Сервер ОИСМ"), 64, 1, QStringList {QStringLiteral("oism.example.ru")}),
             Int(QStringLiteral("Порт ОИСМ"), 2, 0, 65535, 1, 7790),
             Int(QStringLiteral("Таймаут проверки, мс"), 2, 0, 60000, 1, 3000)});

    set.Add(22, QStringLiteral("Тексты QR-кода"), 4,
            {Text(QStringLiteral("Текст"), 64, 4, QStringList {QStringLiteral("Проверить чек:")})});

    set.Add(23, QStringLiteral("Логотип"), 1,
            {Int(QStringLiteral("Ширина"), 2, 0, 576, 1, 0), Int(QStringLiteral("Высота"), 2, 0, 400, 1, 0),
             Int(QStringLiteral("Печатать логотип"), 1, 0, 1, 1, 0)});

    set.Add(24, QStringLiteral("Реквизиты кассиров"), 30,
            {Text(QStringLiteral("Должность"), 32, 30,
                  [](int r) { return r >= 29 ? QStringLiteral("Администратор") : QStringLiteral("Кассир"); }),
             Text(QStringLiteral("ИНН кассира"), 12, 30, QStringList {})});

    const int goods = 150;
    // Table 25 has 150 rows. Row 150's price is 187500. The department, 1 + r % 16, cycles through
    // 1 to 16, and the tax, r % 7, cycles through 0 to 6, so both stay inside their fields'
    // ranges.
    set.Add(25, QStringLiteral("Товары"), goods,
            {Text(QStringLiteral("Наименование"), 40, goods, num(QStringLiteral("Товар №"))),
             Int(QStringLiteral("Цена"), 5, 0, 4294967295LL, goods, [](int r) { return qint64(r * 1250); }),
             Int(QStringLiteral("Отдел"), 1, 1, 16, goods, [](int r) { return qint64(1 + r % 16); }),
             Int(QStringLiteral("Налог"), 1, 0, 6, goods, [](int r) { return qint64(r % 7); })});
    // Moving the map out avoids copying roughly three thousand cells; set is not used after this.
    return std::move(set.Tables);
}

std::map<int, QVariant> DefaultModelParams()
{
    // Capability numbers map to bool values and the remaining parameters to int values, so a
    // reader has to check the QVariant's type. A number set in both loops would keep false,
    // because the second loop runs later.
    std::map<int, QVariant> p;
    // Capabilities a receipt printer with a fiscal storage has.
    for (const int on : {1, 2, 4, 5, 9, 11, 14, 21, 28, 34, 35, 41, 42, 45, 46, 47, 48, 50, 51, 52, 54, 71})
        p[on] = true;
    for (const int off : {3, 6, 7, 8, 10, 13, 15, 16, 17, 18, 19, 20, 22, 23, 26, 40, 44, 49, 57})
        p[off] = false;
    p[12] = 1; // TaxCalcField
    p[24] = 48; // Font1Width
    p[25] = 32; // Font2Width
    p[27] = 1; // FirstDrawLine
    p[29] = 12; // InnDigitCount
    p[30] = 16; // RnmDigitCount
    p[32] = 19; // GetModelID
    p[36] = 0; // DefaultTaxPassword
    p[37] = 30; // DefaultSysPassword
    p[38] = 20; // LongRnmDigitCount
    p[39] = 20; // LongSerialDigitCount
    p[53] = 256; // MaxCmdLength
    p[55] = 576; // MaxLineWidth
    p[72] = 18; // the table that holds the registration data
    p[73] = 19; // the table that holds the fiscal storage's data
    return p;
}

std::vector<TVirtualFont> DefaultFonts()
{
    // Seven entries, one per font from 1 to 7. Each font has a width of 576, matching parameter
    // 55; only the second value differs between fonts.
    return {{576, 12}, {576, 18}, {576, 24}, {576, 12}, {576, 8}, {576, 16}, {576, 24}};
}

TVirtualState NewVirtualState(const TNewDeviceOptions &options)
{
    TVirtualState s;
    s.Id = options.Id;
    s.Firmware = options.Firmware;
    s.Build = options.Build;
    s.FirmwareDate = options.FirmwareDate;
    s.Bootloader = options.Bootloader;
    s.Mode = options.Mode;
    // Both mode fields start equal to the option's mode.
    s.ModeBeforeDate = options.Mode;
    s.DeviceDate = QDate(2026, 12, 1);
    s.DeviceTime = QTime(9, 0, 0);
    s.Params = DefaultModelParams();
    s.Fonts = DefaultFonts();
    s.Tables = DefaultTables();
    // With the default model code "0149" and no serial given, the serial becomes
    // "0001110149000123".
    const QString serial = options.Serial.isEmpty()
        ? QStringLiteral("000111") + options.ModelCode + QStringLiteral("000123")
        : options.Serial;
    // Written after DefaultTables, so these option values take the place of the empty factory
    // texts in table 18, row 1.
    s.SetCellText(18, 1, 1, serial);
    s.SetCellText(18, 1, 2, options.Inn);
    s.SetCellText(18, 1, 7, options.Name);
    return s;
}

void ResetToFactoryTables(TVirtualState &state)
{
    // Built fresh on every call, so the factory values come from the current code and not from
    // anything stored.
    const std::map<int, TVirtualTable> factory = DefaultTables();
    for (auto &[number, table] : state.Tables) {
        const auto it = factory.find(number);
        // Table 18 is skipped on purpose. A table missing from the factory set, or one whose row
        // count differs, is left alone, because the factory value lists would not line up row by
        // row.
        if (number == 18 || it == factory.end() || it->second.Rows != table.Rows)
            continue;
        // Fields are matched by position, only up to the shorter of the two lists; extra stored
        // fields keep their values.
        const size_t common = std::min(table.Fields.size(), it->second.Fields.size());
        for (size_t f = 0; f < common; ++f) {
            TVirtualField &field = table.Fields[f];
            const TVirtualField &original = it->second.Fields[f];
            // A field whose text-ness differs from the factory field at the same position is
            // skipped, so integer values never land in a text field or the other way round.
            if (field.IsText != original.IsText)
                continue;
            // Only the values are copied; each field's name, size, minimum and maximum stay as
            // stored.
            field.Ints = original.Ints;
            field.Texts = original.Texts;
        }
    }
}

} // namespace tessaro::virt
