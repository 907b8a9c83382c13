#pragma once
// The styled layout in which structured JSON backup files are written:
// - every object member and every array element on a line of its own, indented by three spaces
//   per nesting level (the outermost value at column 0);
// - a member is the quoted key, " : " and the value; an object or array opens on its member's (or
//   element's) line and closes on a line of its own at that line's indentation;
// - a comma after every member or element but the last, a line break after every value, the last
//   closing brace included; every line break is CR LF;
// - strings escaped as JSON requires (control characters without a short escape as \uXXXX), all
//   other characters as UTF-8; integers in decimal; floating point as "%.10g" (ten significant
//   digits at most); true, false, null.
// Members come out in the document's order.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tk {

/// Writes a document in the styled layout from its parse events, in document order, so that a
/// document never needs to be held whole. Every value is one event (containers: Start..., their
/// contents, End); an object member is Key followed by its value; Finish ends the document.
class StyledJSONWriter {
public:
    explicit StyledJSONWriter(std::string& out) : m_out(out) {}

    void StartObject();
    void StartArray();
    void End();
    void Key(std::string_view key);
    void String(std::string_view text);
    void Integer(std::int64_t value);
    void Unsigned(std::uint64_t value);
    void Float(double value);
    void Bool(bool value);
    void Null();
    void Finish();

private:
    void BeforeValue();
    void NewLine(size_t level);

    struct Level {
        bool array;
        bool empty;
    };
    std::string& m_out;
    std::vector<Level> m_levels;
};

/// Appends the styled text of `value` to `out`.
void AppendStyledJSON(const nlohmann::ordered_json& value, std::string& out);

/// Writes the styled text of `value` to an open stream (not closed here). False when a write
/// failed.
bool WriteStyledJSON(const nlohmann::ordered_json& value, std::FILE* out);

} // namespace tk
