// tessaro-ui-gallery OUTPUT_FOLDER [NAME...]
// Opens every window of the program with sample content and saves a PNG of each into the folder
// (only those NAMEs when given).
// Meant to run under a virtual display (scripts/screenshots); the windows are shown side by side
// for an instant and closed again.
#include "device/untdriver.h"
#include "log/logfile.h"
#include "ui/busyanimation.h"
#include "ui/driversettingsdialog.h"
#include "ui/infoformunit.h"
#include "ui/logformunit.h"
#include "ui/msgformunit.h"
#include "ui/progressformunit.h"
#include "ui/progresstformunit.h"
#include "ui/rebootformunit.h"
#include "ui/selectfirmwareformunit.h"
#include "ui/selectldformunit.h"
#include "ui/updateformunit.h"
#include "ui/visuallogger.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/context.h"
#include "util/downloadprogress.h"
#include "util/errors.h"
#include "util/settings.h"
#include "util/uiport.h"
#include "window/appsetup.h"
#include "window/mainformunit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

using namespace tessaro;

namespace {

// Folder from the first argument; Save writes each window to NAME.png inside it.
QString Output;
QStringList Only; // the windows asked for; all when empty
// Counts failed writes and sample-device errors; any failure makes the exit code 1.
int Failures = 0;

// Ten rounds of event processing let show, layout and paint events finish before the grab; timers
// are not waited for.
void Settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

// A borderless window with a transparent background is drawn on white, as it would look on a
// light desktop.
void Save(QWidget &window, const QString &name, bool onWhite = false)
{
    // A window not asked for is skipped entirely and never shown.
    if (!Only.isEmpty() && !Only.contains(name))
        return;
    window.show();
    window.raise();
    Settle();
    QPixmap picture = window.grab();
    if (onWhite) {
        QPixmap backed(picture.size());
        backed.fill(Qt::white);
        QPainter painter(&backed);
        painter.drawPixmap(0, 0, picture);
        painter.end();
        picture = backed;
    }
    // For example, folder "shots" and name "infoform" give "shots/infoform.png", which is also
    // printed on success.
    const QString path = Output + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!picture.save(path)) {
        ++Failures;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    } else {
        std::printf("%s\n", qPrintable(path));
    }
    // Hidden again so it does not appear beside or over the next window.
    window.hide();
}

// JSON description handed to TProgressForm::Do_Show: a caption, two progress bars and two labels,
// each with the name that DoProgress later refers to.
QString ProgressDescription()
{
    return QStringLiteral(
        R"({"func":{"type":"notify","name":"showprogress"},"form":{"caption":"\u0421\u043e\u0445\u0440\u0430\u043d\u0435\u043d\u0438\u0435 \u0442\u0430\u0431\u043b\u0438\u0446.","left":3,"top":3,"width":-2,"height":-9,)"
        R"("controls":{"progress":[{"left":25,"top":25,"width":-1,"height":17,"min":1,"max":24,"pos":1,"name":"progress1"},)"
        R"({"left":25,"top":65,"width":-1,"height":17,"min":1,"max":18,"pos":1,"name":"progress2"}],)"
        R"("label":[{"left":25,"top":3,"width":-1,"height":17,"caption":"\u0422\u0430\u0431\u043b\u0438\u0446\u0430: %s","name":"label1"},)"
        R"({"left":25,"top":45,"width":-1,"height":17,"caption":"\u041f\u043e\u043b\u0435 %s","pos":1,"name":"label2"}]}}})");
}

// Two virtual registers for the driver's settings dialog: one on a COM port, one behind a socket.
void SampleDevices()
{
    virt::TLogicalDevice local;
    local.Name = QStringLiteral("Касса 1");
    local.ComNumber = 3;
    virt::TRegisterIdentity first;
    first.Serial = QStringLiteral("0001110149000123");
    virt::AddVirtualLogicalDevice(local, first);

    virt::TLogicalDevice socket;
    socket.Name = QStringLiteral("Касса 2 (зал)");
    socket.ConnectionType = 6;
    socket.IPAddress = QStringLiteral("192.168.0.10");
    virt::TRegisterIdentity second;
    second.Serial = QStringLiteral("0002220150000456");
    second.ModelCode.clear();
    second.Firmware = QStringLiteral("C.2");
    second.Build = 23105;
    second.Bootloader = 112;
    virt::AddVirtualLogicalDevice(socket, second);
}

} // namespace

int main(int argc, char **argv)
{
    // The device-choice window keeps its position in the user's settings, and the driver's
    // settings dialog lists sample devices from the driver's data; keep the gallery's away.
    // The file dialog shows a sample home of its own, not the user's.
    QTemporaryDir settings;
    // Set before QApplication is built and before any window reads settings or standard paths, so
    // all of them land in the temporary folder, which is removed on exit.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path() + QStringLiteral("/data")));
    qputenv("HOME", QFile::encodeName(settings.path() + QStringLiteral("/home/kassir")));
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Tessaro"));
    SetUpProgramWindows();
    // Checked after the application exists; a missing output folder exits with code 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessaro-ui-gallery OUTPUT_FOLDER [NAME...]\n");
        return 2;
    }
    Output = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i)
        Only << QString::fromLocal8Bit(argv[i]);
    QDir().mkpath(Output);

    {
        // The main window's controls; with no package behind it, it only asks to close again.
        TDriverHost driver(nullptr, Clock());
        // Each window lives in its own block, so it is destroyed before the next one is built.
        TDeviceContext context {UserInterface(), Clock(), ProcessSettings(), LogFile(), driver};
        TMainForm form(context);
        Save(form, QStringLiteral("mainform"));
    }
    {
        TSelectFirmwareForm form;
        form.LoadEntries({{QStringLiteral("Мирвальт-01Ф  ПО 3.2.118"),
                           QStringLiteral("\r\nФункциональное ПО версии 3.2, сборка 118.\r\nИсправлена печать "
                                          "QR-кода на чеке коррекции.\r\nТребуется загрузчик версии 12 и выше.")},
                          {QStringLiteral("Мирвальт-01Ф  ПО 3.1.102"), QStringLiteral("\r\nПредыдущая версия.")},
                          {QStringLiteral("Мирвальт-02Ф  ПО 2.9.77"), QStringLiteral("\r\nДля модели 02Ф.")}});
        Save(form, QStringLiteral("selectfirmwareform"));
    }
    {
        TSelectLDForm form;
        TDeviceGrid grid;
        grid.Header = {QStringLiteral("Наименование"), QStringLiteral("Тип подключения"),
                       QStringLiteral("Настройки COM порта"), QStringLiteral("Настройки TCP соединения")};
        grid.Rows = {{QStringLiteral("Касса 1"), QStringLiteral("Локально"), QStringLiteral("COM:3 115200 бит/с"), {}},
                     {QStringLiteral("Касса 2 (зал)"),
                      QStringLiteral("Подключение через TCP-сокет"),
                      {},
                      QStringLiteral("192.168.0.10:7778")},
                     {QStringLiteral("Касса 3"), QStringLiteral("Сервер ККМ  (DCOM)"), {}, {}}};
        // Only the first row is enabled, and it is the selected one.
        grid.Enabled = {true, false, false};
        grid.Selected = 0;
        form.PrepareGrid(grid);
        form.FillEcrList();
        Save(form, QStringLiteral("selectldform"));
    }
    {
        // A failure to add the sample devices is counted, but the dialog is still captured.
        try {
            SampleDevices();
        } catch (const Exception &e) {
            ++Failures;
            std::fprintf(stderr, "sample devices: %s\n", e.what());
        }
        TDriverSettingsDialog dialog;
        Save(dialog, QStringLiteral("driversettingsdialog"));
    }
    {
        TUpdateForm form;
        form.Fill(QStringLiteral("Функциональное ПО. Версия: \"3.2\", сборка: 118, дата: ")
                      + QLocale::system().toString(QDate(2026, 11, 20), QLocale::ShortFormat),
                  QStringLiteral("Функциональное ПО версии 3.2, сборка 118.\nИсправлена печать QR-кода на чеке "
                                 "коррекции.\n\nПеред обновлением таблицы настроек будут сохранены."));
        Save(form, QStringLiteral("updateform"));
    }
    {
        TRebootForm form;
        form.setWindowTitle(QStringLiteral("Ожидание перезагрузки ККТ..."));
        form.Progress->setValue(170);
        Save(form, QStringLiteral("rebootform"));
    }
    {
        TMsgForm form;
        Save(form, QStringLiteral("msgform"));
    }
    {
        TInfoForm form;
        for (int i = 0; i < 10; ++i) // a frame where the running blocks are all in view
            form.Animation->NextFrame();
        Save(form, QStringLiteral("infoform"), true);
    }
    {
        // The start-up busy window while a large package downloads.
        TInfoForm form;
        for (int i = 0; i < 10; ++i)
            form.Animation->NextFrame();
        form.SetText(DownloadProgressText({315 * 1024 * 1024, 1024 * 1024 * 1024, 850 * 1024, 14 * 60 + 23}));
        Save(form, QStringLiteral("infoform-download"));
    }
    {
        TProrgessTForm form;
        Save(form, QStringLiteral("prorgesstform"), true);
    }
    {
        TProgressForm form;
        // DoProgress must follow Do_Show: its keys progress1, progress2, label1 and label2 name
        // the controls that the description creates.
        form.Do_Show(nullptr, ProgressDescription());
        form.DoProgress(nullptr,
                        QStringLiteral(R"({"progress":{"progress1":9,"progress2":11,)"
                                       R"("label1":"\u041d\u0430\u043b\u043e\u0433\u0438","label2":")"
                                       R"(\u0421\u0442\u0430\u0432\u043a\u0430 \u041d\u0414\u0421"}})"));
        Save(form, QStringLiteral("progressform"));
    }
    {
        TVisualLogger logger(QStringLiteral("TECRTables"));
        logger.Info(QStringLiteral("Таблица 1, ряд 1, поле 4: значение не записано, код 93"));
        logger.Info(QStringLiteral("Таблица 18, ряд 1, поле 2: значение не совпадает"));
        logger.Debug(QStringLiteral("Восстановление завершено"));
        // The logger owns its window; the three messages are already shown in it.
        Save(*logger.Form(), QStringLiteral("logform"));
    }
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"),
                        QStringLiteral("Не удалось загрузить файл с описанием програмного обеспечения. Работа "
                                       "программы невозможна."),
                        QMessageBox::Ok);
        Save(box, QStringLiteral("errorbox"));
    }
    {
        // The certificate's save dialog as "Сохранить акт…" opens it, in a home with a documents
        // folder that already holds an earlier certificate.
        const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
        QDir().mkpath(documents);
        QFile earlier(QDir(documents).filePath(QStringLiteral("акт-0001110149000123-20261102-0947.pdf")));
        // An empty file, made only so that it appears in the dialog's listing.
        earlier.open(QIODevice::WriteOnly);
        earlier.close();
        THistoryRecord record;
        record.Serial = QStringLiteral("0001110149000123");
        record.Time = QDateTime(QDate(2026, 12, 14), QTime(16, 25));
        // The initial file name comes from SuggestedCertificatePath for the record's serial and
        // time.
        QFileDialog dialog(nullptr, QStringLiteral("Сохранить акт"), SuggestedCertificatePath(record),
                           QStringLiteral("PDF (*.pdf)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // At least 640 by 400, so the file listing is visible in the picture.
        dialog.resize(dialog.sizeHint().expandedTo(QSize(640, 400)));
        Save(dialog, QStringLiteral("certificate-save"));
    }
    // Exit code 0 only when every picture was written and the sample devices were added.
    return Failures == 0 ? 0 : 1;
}
