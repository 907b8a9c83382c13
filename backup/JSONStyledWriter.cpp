/*
 * Turns a parsed ordered_json document into the styled text. Walk visits the tree depth-first in
 * member order and feeds StyledJSONWriter one event per key or value. The writer keeps a stack of
 * open containers, and each entry records whether it is an array and whether it is still empty.
 * These two flags decide where commas and line breaks go and how deep to indent. AppendStyledJSON
 * and WriteStyledJSON end the text with Finish.
 */
#include "backup/JSONStyledWriter.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

namespace tk {
namespace {

using ojson = nlohmann::ordered_json;

// Bytes that a JSON string cannot hold as they are.
constexpr std::array<bool, 256> kEscaped = [] {
    // Only the bytes 0x00 to 0x1F, the quote and the backslash are marked. Bytes 0x80 and above
    // pass through, so UTF-8 sequences are copied unchanged.
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c)
        escaped[static_cast<size_t>(c)] = true;
    escaped['"'] = escaped['\\'] = true;
    return escaped;
}();

void AppendQuoted(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('"');
    // start is the first byte not yet copied, and each run of plain bytes goes out in one append.
    // For example, a"b appends "a", then \", then "b" after the loop.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kEscaped[c])
            continue;
        out.append(text.substr(start, i - start));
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
    out.append(text.substr(start));
    out.push_back('"');
}

void Walk(const ojson& value, StyledJSONWriter& writer)
{
    using vt = ojson::value_t;
    switch (value.type()) {
    case vt::object:
        writer.StartObject();
        // ordered_json keeps members in insertion order, so the output follows the document's
        // order.
        for (const auto& [key, member] : value.items()) {
            writer.Key(key);
            Walk(member, writer);
        }
        writer.End();
        break;
    case vt::array:
        writer.StartArray();
        for (const ojson& element : value)
            Walk(element, writer);
        writer.End();
        break;
    case vt::string:
        writer.String(value.get_ref<const std::string&>());
        break;
    case vt::boolean:
        writer.Bool(value.get<bool>());
        break;
    case vt::number_integer:
        writer.Integer(value.get<std::int64_t>());
        break;
    case vt::number_unsigned:
        writer.Unsigned(value.get<std::uint64_t>());
        break;
    case vt::number_float:
        writer.Float(value.get<double>());
        break;
    default: // null; a parsed document holds no other kind
        writer.Null();
        break;
    }
}

} // namespace

void StyledJSONWriter::NewLine(size_t level)
{
    m_out.append("\r\n");
    for (size_t i = 0; i < level; ++i)
        m_out.append("   ");
}

// An array element starts on a line of its own; an object member's line was started by Key.
void StyledJSONWriter::BeforeValue()
{
    if (m_levels.empty() || !m_levels.back().array)
        return;
    if (!m_levels.back().empty)
        m_out.push_back(',');
    m_levels.back().empty = false;
    // An element is indented one step deeper than its array's line, because the stack size already
    // counts the array itself.
    NewLine(m_levels.size());
}

void StyledJSONWriter::StartObject()
{
    BeforeValue();
    m_out.push_back('{');
    m_levels.push_back({false, true});
}

void StyledJSONWriter::StartArray()
{
    BeforeValue();
    m_out.push_back('[');
    m_levels.push_back({true, true});
}

void StyledJSONWriter::End()
{
    const bool array = m_levels.back().array;
    m_levels.pop_back();
    // The level is popped first, so the closing bracket lines up with the line that opened it. An
    // empty container still gets a closing line of its own, "{" CR LF "}".
    NewLine(m_levels.size());
    m_out.push_back(array ? ']' : '}');
}

void StyledJSONWriter::Key(std::string_view key)
{
    if (!m_levels.back().empty)
        m_out.push_back(',');
    m_levels.back().empty = false;
    // Traced through: {"a":[1,2]} becomes the lines {, three spaces and "a" : [, six spaces and 1,
    // then six spaces and 2, then three spaces and ], and finally }, each ended by CR LF.
    NewLine(m_levels.size());
    AppendQuoted(m_out, key);
    m_out.append(" : ");
}

void StyledJSONWriter::String(std::string_view text)
{
    BeforeValue();
    AppendQuoted(m_out, text);
}

void StyledJSONWriter::Integer(std::int64_t value)
{
    BeforeValue();
    // 32 bytes hold any 64-bit integer, which is at most 20 characters with its sign, so to_chars
    // cannot run out of room here.
    char buffer[32];
    m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void StyledJSONWriter::Unsigned(std::uint64_t value)
{
    BeforeValue();
    char buffer[32];
    m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void StyledJSONWriter::Float(double value)
{
    BeforeValue();
    // "%.10g" without depending on the process locale.
    char buffer[32];
    m_out.append(buffer,
                 std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10).ptr);
}

void StyledJSONWriter::Bool(bool value)
{
    BeforeValue();
    m_out.append(value ? "true" : "false");
}

void StyledJSONWriter::Null()
{
    BeforeValue();
    m_out.append("null");
}

void StyledJSONWriter::Finish()
{
    m_out.append("\r\n");
}

void AppendStyledJSON(const nlohmann::ordered_json& value, std::string& out)
{
    StyledJSONWriter writer(out);
    Walk(value, writer);
    writer.Finish();
}

bool WriteStyledJSON(const nlohmann::ordered_json& value, std::FILE* out)
{
    std::string text;
    AppendStyledJSON(value, text);
    // The whole text is built in memory first and written in one call. A null stream or a short
    // write gives false.
    return out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

} // namespace tk
