// The reader of batch answers on arbitrary bytes (the first byte chooses: even JSON, odd XML):
//  - an answer that is read gives every item a bId, and reading it twice gives the same;
//  - every item cut out of it is a well-formed answer of its own in the same form.

#include "FuzzSupport.h"
#include "changes/Batch.h"

#include <expat.h>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool json = data[0] % 2 == 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<tk::changes::BatchItem> first, second;
    std::string error;
    const bool read = tk::changes::SplitBatchAnswer(body, json, first, error);
    FUZZ_CHECK(read || (!error.empty() && first.empty()));
    if (!read)
        return 0;
    FUZZ_CHECK(tk::changes::SplitBatchAnswer(body, json, second, error));
    FUZZ_CHECK(second.size() == first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        FUZZ_CHECK(!first[i].bId.empty());
        FUZZ_CHECK(first[i].answer == second[i].answer);
        if (json) {
            FUZZ_CHECK(nlohmann::json::accept(first[i].answer));
        } else {
            XML_Parser parser = XML_ParserCreate(nullptr);
            const auto status =
                XML_Parse(parser, first[i].answer.data(), static_cast<int>(first[i].answer.size()), 1);
            XML_ParserFree(parser);
            FUZZ_CHECK(status == XML_STATUS_OK);
        }
    }
    return 0;
}
