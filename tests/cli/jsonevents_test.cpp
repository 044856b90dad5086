// tessaro-cli --json: every event is one parseable object on its own line, in the order it happened.
#include "app/exitstatus.h"
#include "cli/jsonevents.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tessaro;

// Each writer call emits one JSON line, so ten calls give ten lines, and the assertions below find
// each event by its place in call order.
TEST(JsonEvents, OneObjectPerLineInOrderWithTheFieldsAScriptNeeds)
{
    QString text;
    QTextStream out(&text);
    TJsonEventWriter events(out);
    // The name carries a quote and a newline; the JSON writer must escape them, or the object
    // would span two lines and fail to parse.
    TRunDevice device {
        QStringLiteral("0012340149001"),
        QStringLiteral("0149"),
        QStringLiteral("ККТ \"1\"\n"),
        {QStringLiteral("C.1"), QStringLiteral("1001"), QStringLiteral("01.02.2026"), QStringLiteral("105")},
        QStringLiteral("7701234567")};
    events.CatalogueRead(QStringLiteral("http://user:pw@h/firmwareinfo.txt"));
    events.PackageLoaded(QStringLiteral("http://h/p.zip"), QStringLiteral("ff"));
    events.CheckStarted(QStringLiteral("dfu"));
    events.DeviceIdentified(device);
    events.PromptAnswered(QStringLiteral("Обновить?"), true);
    events.StepStarted(QStringLiteral("backup"));
    events.StepEnded(QStringLiteral("backup"), false);
    events.MessageShown(TMsgKind::Error, QStringLiteral("Ошибка\x1b[2J"));
    events.CheckEnded(TCheckOutcome::FirmwareFailed, device);
    events.Exit(3);

    // SkipEmptyParts drops the empty piece after the final newline, so the count is exactly the
    // number of events.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 10);
    std::vector<nlohmann::json> parsed;
    for (const QString &line : lines)
        parsed.push_back(nlohmann::json::parse(line.toStdString())); // throws on a line that is not JSON
    const std::vector<std::string> order {"catalogue",    "package",    "check-started", "device",      "prompt",
                                          "step-started", "step-ended", "message",       "check-ended", "exit"};
    // Every object carries its "event" kind in call order and a "time" string.
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(parsed[i]["event"], order[i]);
        EXPECT_TRUE(parsed[i]["time"].is_string());
    }
    EXPECT_EQ(parsed[0]["url"], "http://h/firmwareinfo.txt"); // credentials never printed
    EXPECT_EQ(parsed[3]["name"], "ККТ \"1\"\n");
    // A true prompt answer is written as "yes", not as a JSON boolean.
    EXPECT_EQ(parsed[4]["answer"], "yes");
    EXPECT_EQ(parsed[6]["result"], "failed");
    EXPECT_EQ(parsed[7]["kind"], "error");
    EXPECT_EQ(parsed[7]["text"], "Ошибка\x1b[2J"); // escaped by JSON, never raw on the terminal
    EXPECT_FALSE(lines[7].contains(QChar(0x1b)));
    EXPECT_EQ(parsed[8]["outcome"], "firmware-failed");
    EXPECT_EQ(parsed[8]["device"]["serial"], "0012340149001");
    EXPECT_EQ(parsed[9]["exit_status"], 3);
}
