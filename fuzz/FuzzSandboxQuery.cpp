// The sandbox's reader of query statements, on arbitrary text, then the answer it leads to: a
// statement that reads must give a page, a count or exchange rates of a consistent size (records
// by Id: existing ones, in Id order, no more than were asked for), and one that does not must say
// why with a query fault code. The company has had days of activity, so Ids meet added, edited,
// deleted and deactivated records.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QueryParser.h"

namespace {

const qbo::detail::Company& TheCompany()
{
    static const qbo::detail::Company company = [] {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Tiny;
        options.multicurrency = true;
        options.entityCounts = {{"Customer", 40}, {"Attachable", 14}};
        qbo::detail::Company company(options);
        for (long long day = 0; day < 3; ++day) {
            company.ApplyDay(1767225600LL + day * 86400, 30);
        }
        return company;
    }();
    return company;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto& company = TheCompany();
    const qbo::detail::Query q = qbo::detail::ParseQuery(text, company);
    if (!q.ok) {
        if (q.code != "4000" && q.code != "4001" && q.code != "6000") {
            std::abort();
        }
        return 0;
    }
    if (q.entity < 0 || q.start < 1 || q.max < 1 || q.max > 1000) {
        std::abort();
    }
    const std::string time = "2025-01-01T00:00:00.000-08:00";
    const bool json = size % 2 == 0;
    if (qbo::detail::AllEntities()[static_cast<std::size_t>(q.entity)] == "ExchangeRate") {
        if (company.ExchangeRates(json, q.asOfDate, q.sources, q.count, q.start, q.max, time).empty()) {
            std::abort();
        }
    } else if (q.byId) {
        const std::vector<long> indexes = company.IndexesOfIds(q.entity, q.ids, q.filter);
        if (indexes.size() > q.ids.size() || !std::is_sorted(indexes.begin(), indexes.end()) ||
            std::adjacent_find(indexes.begin(), indexes.end()) != indexes.end()) {
            std::abort();
        }
        for (long index : indexes) {
            if (!company.Exists(q.entity, index)) {
                std::abort();
            }
        }
        qbo::detail::AnswerContext context;
        context.time = time;
        context.realm = "1";
        if (company.QueryPage(json, q.entity, indexes, q.start, std::min(q.max, 50L), context).empty()) {
            std::abort();
        }
    } else if (q.count) {
        company.CountAnswer(json, company.CountMatching(q.entity, q.filter), time);
    } else {
        qbo::detail::AnswerContext context;
        context.time = time;
        context.realm = "1";
        const std::string page =
            company.QueryPage(json, q.entity, q.filter, q.start, std::min(q.max, 50L), context);
        if (page.empty()) {
            std::abort();
        }
    }
    return 0;
}
