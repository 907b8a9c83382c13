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

#include <cstdio>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tk {

/// Appends the styled text of `value` to `out`.
void AppendStyledJSON(const nlohmann::ordered_json& value, std::string& out);

/// Writes the styled text of `value` to an open stream (not closed here). False when a write
/// failed.
bool WriteStyledJSON(const nlohmann::ordered_json& value, std::FILE* out);

} // namespace tk
