/*
 * Checks how UpdatePromptTitle builds a prompt title from a rule's level. Level 1 gives the
 * bootloader version. Level 2 gives the quoted firmware text with its build and date. Any other
 * level returns the second argument unchanged.
 */
#include "app/updateprompt.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace tessaro;

TEST(UpdatePromptTitle, ByLevel)
{
    TFWRule rule;
    rule.blver = 12;
    rule.fwver = "A.4 \"beta\"";
    rule.fwbuild = 1234;
    rule.fwdate = DateFromQDate(QDate(2024, 3, 15));
    // The expected date uses the system locale's short format, so the test holds whatever locale
    // the machine runs.
    const QString shortDate = QLocale::system().toString(QDate(2024, 3, 15), QLocale::ShortFormat);

    rule.level = 1;
    EXPECT_EQ(UpdatePromptTitle(rule, QStringLiteral("old")), QStringLiteral("Загрузчик. Версия: 12"));
    rule.level = 2;
    EXPECT_EQ(UpdatePromptTitle(rule, QStringLiteral("old")),
              QStringLiteral("Функциональное ПО. Версия: \"A.4 \"beta\"\", сборка: 1234, дата: ") + shortDate);
    rule.fwver = "\xC0"
                 "1"; // single-byte text of the ANSI code page: 0xC0 is "А"
    // The fallback is empty here because level 2 never uses it.
    EXPECT_EQ(UpdatePromptTitle(rule, {}),
              QStringLiteral("Функциональное ПО. Версия: \"А1\", сборка: 1234, дата: ") + shortDate);
    // Levels 0, 3 and -1 fall outside the two handled levels.
    for (int level : {0, 3, -1}) {
        rule.level = level;
        EXPECT_EQ(UpdatePromptTitle(rule, QStringLiteral("old")), QStringLiteral("old"));
    }
}
