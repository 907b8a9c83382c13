// The backup's fast JSON scanner against nlohmann's strict parser (comments ignored, as the JSON
// saver parses), on arbitrary text: whenever the scanner takes a text, the parser takes it too and
// reports the very same events with the same values, in the same order.

#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "Common/JSONScanner.h"
#include "tests/support/JSONEventRecorder.h"

namespace {

using ojson = nlohmann::ordered_json;

using Recorder = tk::test::JSONEventRecorder;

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
