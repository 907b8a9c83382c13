// The Accounting API's read services: query (select * and count(*) with paging, records by Id,
// the Active condition of name lists, ExchangeRate's AsOfDate condition), companyinfo and
// preferences, and the fault answers for operations the sandbox does not offer.

#include "QueryParser.h"
#include "SandboxImpl.h"

#include <cctype>

namespace qbo {

using namespace detail;

void Sandbox::Impl::QueryService(const httplib::Request& req, httplib::Response& res, JournalEntry& entry,
                                 Realm& co, const std::string& resource, bool json)
{
    const std::string& realm = co.id;
    // Holding the shared_ptr keeps this Company alive until the answer is written.
    const std::shared_ptr<const Company> snapshot = co.Snapshot();
    const Company& company = *snapshot;
    int entity = -1, page = 0;
    Query q;
    bool companyInfo = false, preferences = false;
    if (resource == "query") {
        std::string text = req.get_param_value("query");
        // The query parameter wins; a POST without one reads the statement from the body.
        if (text.empty() && req.method == "POST") {
            text = req.body;
        }
        entry.query = text;
        q = ParseQuery(text, company);
        if (q.ok) {
            entity = q.entity;
            // The 1-based page of the requested window, passed to TakeFault. With max 100, start 1
            // or 100 is page 1, and start 101 or 150 is page 2.
            page = static_cast<int>((q.start - 1) / q.max + 1);
        }
    } else if (resource == "companyinfo/" + realm) {
        companyInfo = true;
        entity = 0;
    } else if (resource == "preferences") {
        preferences = true;
        entity = EntityIndex("Preferences");
    }
    Fault fault;
    // The fault is taken before any answer is built. A connection reset ends the request here;
    // other kinds are applied at the end over the built answer, and not on the 400 paths that
    // return early.
    const bool faulty = TakeFault(FaultScope::Api, entity, page, fault);
    if (faulty && fault.kind == FaultKind::ConnectionReset) {
        ApplyFault(fault, req, res, json);
        return;
    }
    const AnswerContext context = ContextOf(co);
    const char* type = json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8";
    if (companyInfo) {
        res.set_content(company.CompanyInfo(json, context.companyName, context.time), type);
    } else if (preferences) {
        res.set_content(company.Preferences(json, context.time), type);
    } else if (resource == "query") {
        // Parse failures answer 400, with the message chosen by the code the parser set.
        if (!q.ok) {
            ApiFault(res, json, 400, "ValidationFault", q.code,
                     q.code == "4000" ? "Error parsing query"
                     : q.code == "4001"
                         ? "Invalid query"
                         : "A business validation error has occurred while processing your request",
                     q.detail);
            return;
        }
        // ExchangeRate takes its own path, with count and paging passed through, ahead of the Id
        // and count branches.
        if (AllEntities()[static_cast<std::size_t>(q.entity)] == "ExchangeRate") {
            res.set_content(
                company.ExchangeRates(json, q.asOfDate, q.sources, q.count, q.start, q.max, context.time),
                type);
        } else if (q.byId) {
            // A count answers the number of matched indexes, while select pages over them with
            // start and max.
            const std::vector<long> indexes = company.IndexesOfIds(q.entity, q.ids, q.filter);
            if (q.count) {
                res.set_content(company.CountAnswer(json, static_cast<long>(indexes.size()), context.time),
                                type);
            } else {
                res.set_content(company.QueryPage(json, q.entity, indexes, q.start, q.max, context), type);
            }
        } else if (q.count) {
            long total = company.CountMatching(q.entity, q.filter);
            for (const auto& [skewed, by] : options.countSkew) {
                if (EqualsNoCase(skewed, AllEntities()[static_cast<std::size_t>(q.entity)])) {
                    // Example: a true total of 5 with a skew of -7 answers 0, never a negative
                    // count.
                    total = std::max(0L, total + by); // a service whose count disagrees with its pages
                }
            }
            res.set_content(company.CountAnswer(json, total, context.time), type);
        } else {
            res.set_content(company.QueryPage(json, q.entity, q.filter, q.start, q.max, context), type);
        }
    } else if (resource.rfind("companyinfo/", 0) == 0) {
        ApiFault(res, json, 400, "ValidationFault", "610", "Object Not Found",
                 "Object Not Found : Something you're trying to use has been made inactive or deleted.");
        return;
    } else {
        ApiFault(res, json, 400, "ValidationFault", "500", "Unsupported Operation",
                 "Operation " + req.path + " is not supported.");
        return;
    }
    // ApplyFault runs last, over the finished 200 answer.
    res.status = 200;
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

} // namespace qbo
