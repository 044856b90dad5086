/*
 * Feeds ApplyLogSettings a table of run settings and an optional file name from the command line.
 * The option's name wins over the setting's, and a missing or blank name leaves the log off. A
 * size or count that is not a positive number falls back to DefaultLogMaxFileSize and
 * DefaultLogMaxFileCount. Each row also writes one line, to show a file appears exactly when the
 * log is on.
 */
#include "log/logfile.h"
#include "log/logsettings.h"
#include "testenv.h"
#include "util/settings.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;

TEST(LogSettings, TheOptionWinsOverTheSettingAndBadRotationValuesTakeTheDefaults)
{
    const QString dir = test::NewTempDir();
    const QString fromSetting = dir + QStringLiteral("/setting.log");
    const QString fromOption = dir + QStringLiteral("/option.log");
    struct Row
    {
        const char *Name;
        QVariant File, Size, Count;
        QString Option;
        bool On;
        QString Expected;
        int ExpectedSize, ExpectedCount;
    };
    // clang-format off
    const Row rows[] = {
        {"nothing set: off", {}, {}, {}, {}, false, {}, DefaultLogMaxFileSize, DefaultLogMaxFileCount},
        {"the setting", fromSetting, 3, 2, {}, true, fromSetting, 3, 2},
        {"the option over the setting", fromSetting, {}, {}, fromOption, true, fromOption, DefaultLogMaxFileSize,
         DefaultLogMaxFileCount},
        {"blank setting: off", QStringLiteral("  "), {}, {}, {}, false, {}, DefaultLogMaxFileSize,
         DefaultLogMaxFileCount},
        {"rotation not a positive number", fromSetting, QStringLiteral("ten"), -1, {}, true, fromSetting,
         DefaultLogMaxFileSize, DefaultLogMaxFileCount},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // Fresh settings and a fresh log for each row, so no row inherits another's values.
        TProgramSettings settings;
        settings.SetForRun(LogFileKey, row.File);
        settings.SetForRun(LogMaxFileSizeKey, row.Size);
        settings.SetForRun(LogMaxFileCountKey, row.Count);
        TLogFile log;
        EXPECT_EQ(ApplyLogSettings(log, settings, row.Option), row.On);
        EXPECT_EQ(log.Enabled(), row.On);
        EXPECT_EQ(log.FileName(), row.Expected);
        EXPECT_EQ(log.MaxFileSize, row.ExpectedSize);
        EXPECT_EQ(log.MaxFileCount, row.ExpectedCount);
        log.Info(QStringLiteral("x"));
        EXPECT_EQ(QFile::exists(row.Expected), row.On);
        // Rows share fromSetting, so the file is removed to keep the next row's existence check
        // about that row alone.
        QFile::remove(row.Expected);
    }
}
