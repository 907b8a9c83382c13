#include "backup/JSONStyledWriter.h"

#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tk {
namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kIndent = "   ";
constexpr const char* kLineEnd = "\r\n";

void AppendIndent(std::string& out, int level)
{
    for (int i = 0; i < level; ++i)
        out.append(kIndent);
}

void AppendString(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('"');
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(text, start, std::string::npos);
    out.push_back('"');
}

template <typename Number> void AppendNumber(std::string& out, Number n)
{
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, r.ptr);
}

// Writes `value` from the current position of the line; nested lines are indented from `level`,
// the level of the line the value starts on.
void AppendValue(const ojson& value, int level, std::string& out)
{
    using vt = ojson::value_t;
    switch (value.type()) {
    case vt::object: {
        out.push_back('{');
        out.append(kLineEnd);
        size_t left = value.size();
        for (const auto& [key, member] : value.items()) {
            AppendIndent(out, level + 1);
            AppendString(out, key);
            out.append(" : ");
            AppendValue(member, level + 1, out);
            if (--left)
                out.push_back(',');
            out.append(kLineEnd);
        }
        AppendIndent(out, level);
        out.push_back('}');
        break;
    }
    case vt::array: {
        out.push_back('[');
        out.append(kLineEnd);
        size_t left = value.size();
        for (const ojson& element : value) {
            AppendIndent(out, level + 1);
            AppendValue(element, level + 1, out);
            if (--left)
                out.push_back(',');
            out.append(kLineEnd);
        }
        AppendIndent(out, level);
        out.push_back(']');
        break;
    }
    case vt::string:
        AppendString(out, value.get_ref<const std::string&>());
        break;
    case vt::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        break;
    case vt::number_integer:
        AppendNumber(out, value.get<std::int64_t>());
        break;
    case vt::number_unsigned:
        AppendNumber(out, value.get<std::uint64_t>());
        break;
    case vt::number_float: {
        // "%.10g" without depending on the process locale.
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(),
                               std::chars_format::general, 10);
        out.append(buffer, r.ptr);
        break;
    }
    default: // null; a parsed document holds no other kind
        out.append("null");
        break;
    }
}

} // namespace

void AppendStyledJSON(const nlohmann::ordered_json& value, std::string& out)
{
    AppendValue(value, 0, out);
    out.append(kLineEnd);
}

bool WriteStyledJSON(const nlohmann::ordered_json& value, std::FILE* out)
{
    std::string text;
    AppendStyledJSON(value, text);
    return out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

} // namespace tk
