/*
 * Builds the two JSON texts a table operation sends to its progress window:
 * MakeProgressDescription first, describing a form with two bars and two labels, then
 * MakeProgressUpdate for each cell. Both build a TJson and pass it to WriteJsonText.
 */
#include "progresstexts.h"

#include "util/jsonwriter.h"

namespace tessaro {
namespace {

// Both bars start at position 1 with minimum 1, so max is their count of steps; only top, max and
// name differ between them.
TJson Bar(int top, int max, const char *name)
{
    return TJson {{"left", 25}, {"top", top}, {"width", -1}, {"height", 17},
                  {"min", 1},   {"max", max}, {"pos", 1},    {"name", name}};
}

} // namespace

QString MakeProgressDescription(const QString &caption, int tablesMax, int fieldsMax)
{
    TJson label1
        = {{"left", 25},      {"top", 3}, {"width", -1}, {"height", 17}, {"caption", U8(QStringLiteral("Таблица: %s"))},
           {"name", "label1"}};
    // The field label carries a "pos" the window ignores; it is part of the description all the same.
    TJson label2
        = {{"left", 25}, {"top", 45},       {"width", -1}, {"height", 17}, {"caption", U8(QStringLiteral("Поле %s"))},
           {"pos", 1},   {"name", "label2"}};
    // The form groups its controls by kind: bars under "progress", labels under "label".
    TJson form = {{"caption", U8(caption)},
                  {"left", 3},
                  {"top", 3},
                  {"width", -2},
                  {"height", -9},
                  {"controls",
                   {{"progress", TJson::array({Bar(25, tablesMax, "progress1"), Bar(65, fieldsMax, "progress2")})},
                    {"label", TJson::array({std::move(label1), std::move(label2)})}}}};
    const TJson description = {{"func", {{"type", "notify"}, {"name", "showprogress"}}}, {"form", std::move(form)}};
    return WriteJsonText(description);
}

QString MakeProgressUpdate(int progress1, int progress2, const QString &label1, const QString &label2)
{
    // The keys are the control names the description gave, which is how each value reaches its bar
    // or label.
    const TJson update
        = {{"progress",
            {{"progress1", progress1}, {"progress2", progress2}, {"label1", U8(label1)}, {"label2", U8(label2)}}}};
    return WriteJsonText(update);
}

} // namespace tessaro
