// The readers of change data capture on arbitrary bytes (the first byte chooses: even JSON, odd
// XML) and of QuickBooks' times:
//  - an answer that is read has an Id for every object, and reading it twice gives the same;
//  - a time that is read gives the same seconds when read again, and its text was at least a
//    whole date and time.

#include "FuzzSupport.h"
#include "changes/ChangeCapture.h"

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

    tk::changes::CdcAnswer first, second;
    std::string error;
    const bool read = tk::changes::ReadCdcAnswer(body, json, first, error);
    FUZZ_CHECK(read || !error.empty());
    if (read) {
        for (const tk::changes::ChangedObject& o : first.objects)
            FUZZ_CHECK(!o.id.empty());
        FUZZ_CHECK(tk::changes::ReadCdcAnswer(body, json, second, error));
        FUZZ_CHECK(second.objects.size() == first.objects.size() && second.time == first.time);
    }
    (void)tk::changes::AnswerTime(body, json);

    std::int64_t a = 0, b = 0;
    if (tk::changes::ParseServiceTime(body, a)) {
        FUZZ_CHECK(body.size() >= 20);
        FUZZ_CHECK(tk::changes::ParseServiceTime(body, b) && a == b);
    }
    return 0;
}
