// The readers of a backup's evidence on arbitrary bytes: report checks (trial balance, balance
// sheet) and the count(*) answer, each in JSON and XML (the first byte chooses: even JSON, odd XML).
//  - a balanced verdict is only given for a report that was read;
//  - a balance sheet is balanced exactly when its two totals agree; a trial balance that is
//    balanced has equal debits and credits;
//  - a count that is read is never negative, and reading twice gives the same total.

#include "FuzzSupport.h"
#include "QBCommon/CountAnswer.h"
#include "verify/ReportChecks.h"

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

    const tk::verify::ReportCheck tb = tk::verify::CheckTrialBalance(body, json);
    FUZZ_CHECK(!tb.balanced || tb.read);
    FUZZ_CHECK(!tb.balanced || tb.noData || tb.left == tb.right);
    FUZZ_CHECK(!tb.text.empty());

    const tk::verify::ReportCheck bs = tk::verify::CheckBalanceSheet(body, json);
    FUZZ_CHECK(!bs.balanced || bs.read);
    FUZZ_CHECK(!bs.read || bs.noData || bs.balanced == (bs.left == bs.right));

    std::int64_t total = -1, again = -2;
    if (tk::ReadCountAnswer(body, json, total)) {
        FUZZ_CHECK(total >= 0);
        FUZZ_CHECK(tk::ReadCountAnswer(body, json, again) && again == total);
    }
    return 0;
}
