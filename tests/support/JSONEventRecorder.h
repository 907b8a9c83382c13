#pragma once
// nlohmann's SAX events written down one a line, so that two readers of the same JSON text can be
// compared: the parser itself and the backup's fast scanner. Shared by the scanner's tests and its
// fuzz target (header only, no test framework).

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace tk::test {

struct JSONEventRecorder {
    std::string events;

    bool null() { return Add("null"); }
    bool boolean(bool v) { return Add(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return Add("int " + std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return Add("unsigned " + std::to_string(v)); }
    bool number_float(double v, const std::string&)
    {
        // The exact bits: two doubles that print alike could still differ.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return Add("float " + std::to_string(bits));
    }
    // Strings with their length, so embedded line ends and NULs count.
    bool string(std::string& v) { return Add("string " + std::to_string(v.size()) + ":" + v); }
    bool binary(nlohmann::ordered_json::binary_t&) { return Add("binary"); }
    bool start_object(std::size_t) { return Add("{"); }
    bool end_object() { return Add("}"); }
    bool start_array(std::size_t) { return Add("["); }
    bool end_array() { return Add("]"); }
    bool key(std::string& k) { return Add("key " + std::to_string(k.size()) + ":" + k); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool Add(const std::string& line)
    {
        events += line;
        events += '\n';
        return true;
    }
};

} // namespace tk::test
