// The backup's fast JSON scanner against nlohmann's strict parser (comments ignored, as the JSON
// saver parses), on arbitrary text: whenever the scanner takes a text, the parser takes it too and
// reports the very same events with the same values, in the same order.

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "Common/JSONScanner.h"

namespace {

using ojson = nlohmann::ordered_json;

// Every event as one line; strings with their length, so embedded line ends and NULs count.
struct Recorder {
    std::string events;

    bool null() { return Add("null"); }
    bool boolean(bool v) { return Add(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return Add("int " + std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return Add("unsigned " + std::to_string(v)); }
    bool number_float(double v, const std::string&)
    {
        // The exact bits: two doubles that print alike at 17 digits could still differ.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return Add("float " + std::to_string(bits));
    }
    bool string(std::string& v) { return Add("string " + std::to_string(v.size()) + ":" + v); }
    bool binary(ojson::binary_t&) { return Add("binary"); }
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Recorder scanned;
    if (!tk::ScanPlainJSON(text, scanned))
        return 0;
    Recorder parsed;
    bool ok = false;
    try {
        ok = ojson::sax_parse(text, &parsed, nlohmann::detail::input_format_t::json, true, true);
    } catch (const std::exception&) {
        ok = false;
    }
    FUZZ_CHECK(ok);
    FUZZ_CHECK(scanned.events == parsed.events);
    return 0;
}
