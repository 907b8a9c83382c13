// The sandbox's readers of change parameters on arbitrary text: changedSince, the entity list of
// a CDC request and the numbers of its advance control. Whatever they accept must be in range, and
// what they refuse must say why.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ChangeParams.h"
#include "Company.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace qbo::detail;

    long long ms = 0;
    if (ParseChangedSince(text, ms)) {
        // Years 0001-9999, offsets within 14 hours.
        const long long low = (DaysFromCivil(1, 1, 1) * 86400LL - 15 * 3600) * 1000;
        const long long high = (DaysFromCivil(10000, 1, 1) * 86400LL + 15 * 3600) * 1000;
        if (text.size() < 10 || text.size() > 40 || ms < low || ms > high) {
            std::abort();
        }
        // The date alone reads as the same day's midnight in the company's time, within a day.
        long long midnight = 0;
        if (!ParseChangedSince(text.substr(0, 10), midnight) || ms < midnight - 86400000LL ||
            ms > midnight + 2 * 86400000LL) {
            std::abort();
        }
    }

    std::vector<int> entities;
    std::string bad;
    bool refused = false;
    if (ParseCdcEntities(text, entities, bad, refused)) {
        if (entities.empty()) {
            std::abort();
        }
        for (std::size_t i = 0; i < entities.size(); ++i) {
            if (entities[i] < 0 || entities[i] >= kEntityCount || NotCoveredByCdc(entities[i])) {
                std::abort();
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (entities[i] == entities[j]) {
                    std::abort();
                }
            }
        }
    } else if (bad.size() > 103 || (refused && bad.empty())) {
        std::abort();
    }

    // "days&changes": the control's two parameters.
    const auto amp = text.find('&');
    AdvanceRequest request;
    std::string error;
    const bool hasChanges = amp != std::string::npos;
    if (ParseAdvanceRequest(text.substr(0, amp), hasChanges,
                            hasChanges ? text.substr(amp + 1) : std::string(), request, error)) {
        if (request.days < 1 || request.days > kMaxAdvanceDays || request.changesPerDay < 0 ||
            request.changesPerDay > Company::kMaxChangesPerDay ||
            (hasChanges && request.changesPerDay == 0)) {
            std::abort();
        }
    } else if (error.empty() || error.size() > 200) {
        std::abort();
    }
    return 0;
}
