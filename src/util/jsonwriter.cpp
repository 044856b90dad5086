#include "jsonwriter.h"

#include <vector>

namespace tessaro {
namespace {

constexpr char Hex[] = "0123456789ABCDEF";

void AppendU(std::string &out, unsigned unit)
{
    out += "\\u";
    out += Hex[(unit >> 12) & 0xF];
    out += Hex[(unit >> 8) & 0xF];
    out += Hex[(unit >> 4) & 0xF];
    out += Hex[unit & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. A malformed
// sequence yields U+FFFD for its first byte.
char32_t NextCodePoint(std::string_view s, size_t &i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Bytes 80–C1 start no sequence: continuation bytes and the overlong C0 and C1 leads give
    // length 0.
    int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    // Failures advance one byte only, so the following bytes are examined again and each bad byte
    // becomes one U+FFFD.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte forms cannot be overlong, as the lead byte is at least C2.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Walks the value with a stack of its own, so a value of any depth is written without recursion.
void Write(std::string &out, const TJson &root, TJsonForm form)
{
    struct TFrame
    {
        const TJson *Container;
        TJson::const_iterator Next;
        bool First;
    };
    std::vector<TFrame> open;
    const TJson *pending = &root;
    for (;;) {
        if (pending) {
            switch (pending->type()) {
            case TJson::value_t::object:
                out += '{';
                open.push_back({pending, pending->cbegin(), true});
                break;
            case TJson::value_t::array:
                out += '[';
                open.push_back({pending, pending->cbegin(), true});
                break;
            case TJson::value_t::string:
                AppendJsonString(out, pending->get_ref<const std::string &>(), form);
                break;
            default: // numbers, booleans, null: the library's compact text is already exact
                out += pending->dump();
                break;
            }
            pending = nullptr;
        }
        if (open.empty())
            return;
        // The reference is used only before the next push_back, which could reallocate the vector.
        TFrame &frame = open.back();
        // A finished container is closed and popped; the loop then continues with its parent's
        // next element.
        if (frame.Next == frame.Container->cend()) {
            out += frame.Container->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!frame.First)
            out += ',';
        frame.First = false;
        if (frame.Container->is_object()) {
            AppendJsonString(out, frame.Next.key(), form);
            out += ':';
        }
        // The element is written on the next pass; a container there pushes its own frame.
        pending = &*frame.Next;
        ++frame.Next;
    }
}

} // namespace

void AppendJsonString(std::string &out, std::string_view s, TJsonForm form)
{
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20)
                    AppendU(out, c);
                else
                    out += char(c);
            }
            continue;
        }
        const size_t start = i;
        const char32_t cp = NextCodePoint(s, i);
        if (form == TJsonForm::Utf8) {
            // A single-byte U+FFFD marks a malformed byte, since a real U+FFFD takes three bytes;
            // it is replaced with the encoded U+FFFD.
            if (cp == 0xFFFD && i - start == 1)
                out += "\xEF\xBF\xBD"; // keep the output valid UTF-8
            else
                out.append(s.substr(start, i - start));
        } else if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            AppendU(out, 0xD800 + (v >> 10));
            AppendU(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendU(out, cp);
        }
    }
    out += '"';
}

std::string WriteJson(const TJson &value, TJsonForm form)
{
    std::string out;
    Write(out, value, form);
    return out;
}

QString WriteJsonText(const TJson &value)
{
    // The Ascii form yields only ASCII bytes, so Latin-1 decoding is exact.
    return QString::fromLatin1(WriteJson(value, TJsonForm::Ascii));
}

} // namespace tessaro
