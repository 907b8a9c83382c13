// Time of the savers' readers and writers on one answer held in memory, without any file or
// network work: the XML readers (check and count only, and with the indented text) and the JSON
// scanner (check only, and with the styled text).
//   bench_answer_readers FILE...   (XML or JSON answers, told apart by their first character)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/JSONStyledWriter.h"
#include "backup/XMLAnswer.h"
#include "Common/JSONScanner.h"

namespace {

// Accepts every event; writes the styled text when given a writer.
struct Events {
    tk::StyledJSONWriter* writer;
    bool null() { return writer ? writer->Null(), true : true; }
    bool boolean(bool v) { return writer ? writer->Bool(v), true : true; }
    bool number_integer(std::int64_t v) { return writer ? writer->Integer(v), true : true; }
    bool number_unsigned(std::uint64_t v) { return writer ? writer->Unsigned(v), true : true; }
    bool number_float(double v, const std::string&) { return writer ? writer->Float(v), true : true; }
    bool string(std::string& v) { return writer ? writer->String(v), true : true; }
    bool start_object(std::size_t) { return writer ? writer->StartObject(), true : true; }
    bool end_object() { return writer ? writer->End(), true : true; }
    bool start_array(std::size_t) { return writer ? writer->StartArray(), true : true; }
    bool end_array() { return writer ? writer->End(), true : true; }
    bool key(std::string& k) { return writer ? writer->Key(k), true : true; }
};

template <typename Run> double BestMilliseconds(Run run)
{
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        best = std::min(
            best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string out;
        if (!bytes.empty() && bytes[0] == '<') {
            tk::XMLAnswerFacts facts;
            const double check = BestMilliseconds([&] { return tk::ReadXMLAnswer(bytes, facts, nullptr); });
            const double indented = BestMilliseconds([&] { return tk::ReadXMLAnswer(bytes, facts, &out); });
            const double expat =
                BestMilliseconds([&] { return tk::detail::ParseXMLWithExpat(bytes, facts, &out); });
            std::printf("%s: %.2f MB XML, check %.2f ms, indented %.2f ms (%.2f MB), through expat %.2f ms\n",
                        argv[i], static_cast<double>(bytes.size()) / 1e6, check, indented,
                        static_cast<double>(out.size()) / 1e6, expat);
        } else {
            const double check = BestMilliseconds([&] {
                Events events{nullptr};
                return tk::ScanPlainJSON(bytes, events);
            });
            const double styled = BestMilliseconds([&] {
                out.clear();
                tk::StyledJSONWriter writer(out);
                Events events{&writer};
                return tk::ScanPlainJSON(bytes, events);
            });
            std::printf("%s: %.2f MB JSON, check %.2f ms, styled %.2f ms (%.2f MB)\n", argv[i],
                        static_cast<double>(bytes.size()) / 1e6, check, styled,
                        static_cast<double>(out.size()) / 1e6);
        }
    }
    return 0;
}
