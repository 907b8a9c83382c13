// The rebuild's reader of saved answers (query, change data capture, company information) on
// arbitrary bytes; the first byte chooses JSON (even) or XML (odd):
//  - a refused answer comes with a reason and leaves the list alone;
//  - an accepted one gives records with a type, a text, and an Id for every deleted stub;
//  - a JSON record's text, put back into a query answer of its type, reads back as the same record.

#include "FuzzSupport.h"
#include "rebuild/AnswerRecords.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tk::rebuild::AnswerRecord;
    if (size == 0)
        return 0;
    const bool json = data[0] % 2 == 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<AnswerRecord> records(1);
    records[0].entity = "untouched";
    std::string error;
    if (!tk::rebuild::ReadAnswerRecords(text, json, records, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(records.size() == 1 && records[0].entity == "untouched");
        return 0;
    }
    for (std::size_t i = 1; i < records.size(); ++i) {
        const AnswerRecord& r = records[i];
        FUZZ_CHECK(!r.text.empty());
        FUZZ_CHECK(!r.deleted || r.id.has_value());
        if (!json) {
            FUZZ_CHECK(r.text.front() == '<' && r.text.back() == '>');
            continue;
        }
        FUZZ_CHECK(r.text.front() == '{' && r.text.back() == '}');
        const std::string again = "{\"QueryResponse\":{\"" + r.entity + "\":[" + r.text + "]}}";
        std::vector<AnswerRecord> reread;
        FUZZ_CHECK(tk::rebuild::ReadAnswerRecords(again, true, reread, error));
        FUZZ_CHECK(reread.size() == 1);
        FUZZ_CHECK(reread[0].entity == r.entity && reread[0].text == r.text && reread[0].id == r.id &&
                   reread[0].deleted == r.deleted);
    }
    return 0;
}
