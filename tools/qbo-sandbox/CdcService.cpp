// Change data capture: GET /v3/company/{realm}/cdc?entities=A,B&changedSince=T, answered from the
// changes days of activity made; and the sandbox's own control that applies such days,
// POST /_sandbox/advance?days=N[&changes=M].

#include "ChangeParams.h"
#include "SandboxImpl.h"

namespace qbo {

using namespace detail;

namespace {

// How far back a CDC request may reach, and how many objects one answer holds.
constexpr long long kCdcDays = 30;
constexpr long kCdcCap = 1000;

} // namespace

// Copies the current company, lives the days through on the copy and swaps it in whole, so a
// reader holding a snapshot never sees a half-applied day. The advance lock keeps two advances
// from copying the same snapshot, where the later swap would drop the earlier one's days. Days are
// capped at kMaxAdvanceDays, and zero or fewer days change nothing, not even the clock.
void Sandbox::Impl::AdvanceDays(Realm& co, int days, long changesPerDay)
{
    days = std::min(days, kMaxAdvanceDays);
    if (days <= 0) {
        return;
    }
    std::lock_guard serial(co.advanceMutex);
    auto next = std::make_shared<Company>(*co.Snapshot());
    // A changes count of zero or less falls back to the company's own default per day.
    const long perDay = changesPerDay > 0 ? changesPerDay : next->DefaultChangesPerDay();
    const long long start = EpochNow();
    for (int d = 0; d < days; ++d) {
        // Day d is stamped d whole days after the start: three days run at start, start+86400 and
        // start+172800.
        next->ApplyDay(start + d * 86400LL, perDay);
    }
    {
        std::lock_guard lock(co.companyMutex);
        co.current = std::move(next);
    }
    // The sandbox clock moves by the capped count, so two days add 172800 seconds to what Now and
    // the CDC window see.
    clockOffsetSeconds += days * 86400LL;
}

void Sandbox::Impl::CdcService(const httplib::Request& req, httplib::Response& res, Realm& co, bool json)
{
    // A scripted fault applies when its entity is empty or "cdc".
    Fault fault;
    const bool faulty = TakeNamedFault("cdc", fault);
    // A connection reset is the only fault applied before validation; any other taken fault is
    // applied after the answer is built, further down.
    if (faulty && fault.kind == FaultKind::ConnectionReset) {
        ApplyFault(fault, req, res, json);
        return;
    }
    // Intuit documents the 30-day limit's text only; the codes of these faults are not
    // documented, so they are read as validation faults of a request parameter (HTTP 400,
    // ValidationFault), and a client should rely on those and on the text.
    auto invalid = [&](const std::string& code, const std::string& message, const std::string& detail) {
        ApiFault(res, json, 400, "ValidationFault", code, message, detail);
    };
    const std::string entitiesText = req.get_param_value("entities"),
                      sinceText = req.get_param_value("changedSince");
    // Echoed values are cut to 64 characters plus "..." so a long parameter does not swell the
    // fault text.
    auto shown = [](const std::string& text) { return text.size() > 64 ? text.substr(0, 64) + "..." : text; };
    if (req.method != "GET") {
        return invalid("500", "Unsupported Operation", "Operation " + req.method + " cdc is not supported.");
    }
    std::vector<int> entities;
    std::string bad;
    bool refused = false;
    // A failed parse with nothing in `bad` means the parameter was absent; otherwise `refused`
    // tells a named entity that CDC does not serve from a name that is not an entity at all.
    if (!ParseCdcEntities(entitiesText, entities, bad, refused)) {
        if (bad.empty()) {
            return invalid("2020", "Required param missing, need to supply the required value for the API",
                           "Required parameter entities is missing in the request");
        }
        return invalid("2010", "Request has invalid or unsupported property",
                       refused ? "Property Name:entities: change data capture does not support " + bad
                               : "Property Name:entities: unknown entity " + bad);
    }
    if (sinceText.empty()) {
        return invalid("2020", "Required param missing, need to supply the required value for the API",
                       "Required parameter changedSince is missing in the request");
    }
    long long sinceMs = 0;
    if (!ParseChangedSince(sinceText, sinceMs)) {
        return invalid("2010", "Request has invalid or unsupported property",
                       "Property Name:changedSince: '" + shown(sinceText) +
                           "' is not a date (YYYY-MM-DD) or a date-time (YYYY-MM-DDThh:mm:ss with an "
                           "optional offset; a '+' must be sent as %2B)");
    }
    // The clock offset from advanced days is added here, so the 30-day window moves with the
    // sandbox's time rather than the host's.
    const auto now = std::chrono::system_clock::now() + std::chrono::seconds(clockOffsetSeconds.load());
    const long long nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The window is 30 × 86400 × 1000 = 2,592,000,000 ms; a changedSince exactly at that bound
    // passes, since only older values are refused.
    if (sinceMs < nowMs - kCdcDays * 86400 * 1000) {
        return invalid("2010", "Request has invalid or unsupported property",
                       "Operation cdc with changedSince date " + shown(sinceText) +
                           " which is older than fixed days is not supported.");
    }
    const AnswerContext context = ContextOf(co, IntuitTime(now));
    // One snapshot serves the whole answer, so an advance that swaps the company midway cannot mix
    // two states, and at most kCdcCap objects are put in it.
    res.set_content(co.Snapshot()->CdcAnswer(json, entities, sinceMs, kCdcCap, context),
                    json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8");
    res.status = 200;
    // The remaining fault kinds act on the finished 200 answer, for example delaying it.
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

void Sandbox::Impl::AdvanceControl(const httplib::Request& req, httplib::Response& res)
{
    if (req.method != "POST") {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content("POST /_sandbox/advance?days=N[&changes=M][&realm=ID]\n", "text/plain;charset=UTF-8");
        return;
    }
    // Which company lives through the days.
    Realm* co = ControlRealm(req, res);
    // No realm found means nothing is advanced.
    if (!co)
        return;
    AdvanceRequest request;
    std::string error;
    if (!ParseAdvanceRequest(req.get_param_value("days"), req.has_param("changes"),
                             req.get_param_value("changes"), request, error)) {
        res.status = 400;
        res.set_content(error + "\n", "text/plain;charset=UTF-8");
        return;
    }
    AdvanceDays(*co, request.days, request.changesPerDay);
    const auto company = co->Snapshot();
    const long perDay = request.changesPerDay > 0 ? request.changesPerDay : company->DefaultChangesPerDay();
    res.status = 200;
    res.set_content(
        "{\"days\":" + std::to_string(request.days) + ",\"changesPerDay\":" + std::to_string(perDay) +
            ",\"daysOfActivity\":" + std::to_string(company->Days()) + ",\"time\":\"" + Time() + "\"}",
        "application/json;charset=UTF-8");
}

} // namespace qbo
