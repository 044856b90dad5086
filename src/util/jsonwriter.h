#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessaro {

// Values are built as ordered_json so members keep the order they were added in.
using TJson = nlohmann::ordered_json;

// The two exact serialisations the program needs. Both are compact and escape '"', '\' and
// '/' with a backslash and 8, 9, 10, 12, 13 as \b \t \n \f \r.
enum class TJsonForm {
    // The program's own files and windows: every other character below 32 or above 127 as \uXXXX
    // (upper-case hex, UTF-16 surrogate pairs above U+FFFF), so the text is plain ASCII.
    Ascii,
    // Telemetry: other control characters as \u00XX, everything else as raw UTF-8.
    Utf8,
};

std::string WriteJson(const TJson &value, TJsonForm form);
// The Ascii form as a QString (what the windows and table code pass around).
QString WriteJsonText(const TJson &value);
void AppendJsonString(std::string &out, std::string_view utf8, TJsonForm form);

// QString -> the UTF-8 std::string the JSON values hold.
inline std::string U8(const QString &text)
{
    return text.toStdString();
}

} // namespace tessaro
