// Batches: POST /v3/company/{realm}/batch with up to 30 query items, answered item by item as
// the query service answers each alone, in one BatchItemResponse.
//
// The shapes follow Intuit's documentation and SDKs: the request
//   {"BatchItemRequest":[{"bId":"1","Query":"select * from Customer where Id in ('5')"}, ...]}
// and the answer
//   {"BatchItemResponse":[{"QueryResponse":{...},"bId":"1"},{"Fault":{...},"bId":"2"}],"time":"..."}
//   <IntuitResponse time="..."><BatchItemResponse bId="1"><QueryResponse>...</QueryResponse>
//   </BatchItemResponse>...</IntuitResponse>
// A batch is one request for the per-minute budget and also counts against the batch budget of
// 40 a minute. Only query items are served: the sandbox's writes have their own endpoints, so an
// item that asks for an operation gets a fault of its own while the others are answered.

#include "SandboxImpl.h"

#include <nlohmann/json.hpp>

namespace qbo {

using namespace detail;

namespace {

constexpr std::size_t kMaxItems = 30;

// The part of a whole answer that goes into a batch item: a JSON answer without its closing
// `,"time":"..."}`, an XML answer without its root element. Empty when the answer has another shape.
std::string ItemJson(const std::string& answer, const std::string& bId)
{
    const auto at = answer.rfind(",\"time\":\"");
    if (answer.empty() || answer.front() != '{' || at == std::string::npos || answer.back() != '}') {
        return {};
    }
    std::string bIdJson = nlohmann::json(bId).dump();
    return answer.substr(0, at) + ",\"bId\":" + bIdJson + "}";
}

std::string ItemXml(const std::string& answer, const std::string& bId)
{
    const auto root = answer.find("<IntuitResponse");
    const auto open = root == std::string::npos ? root : answer.find('>', root);
    const auto close = answer.rfind("</IntuitResponse>");
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return {};
    }
    std::string out = "<BatchItemResponse bId=\"";
    AppendXmlEscaped(out, bId);
    return out + "\">" + answer.substr(open + 1, close - open - 1) + "</BatchItemResponse>";
}

} // namespace

void Sandbox::Impl::BatchService(const httplib::Request& req, httplib::Response& res, Realm& co, bool json)
{
    Fault fault;
    const bool faulty = TakeNamedFault("batch", fault);
    if (faulty) {
        ApplyFault(fault, req, res, json);
        if (fault.kind != FaultKind::Latency) {
            return;
        }
    }
    // Intuit documents the item limit and the batch budget, not the faults that enforce them: a
    // request past the item limit is read as a validation fault, and only a batch that is served
    // spends the budget; past it a batch is throttled as any request would be (all inferred).
    auto invalid = [&](const std::string& detailText) {
        ApiFault(res, json, 400, "ValidationFault", "2001", "Invalid batch request", detailText);
    };
    if (req.method != "POST") {
        return invalid("A batch is sent with POST.");
    }
    nlohmann::json request = nlohmann::json::parse(req.body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("BatchItemRequest") ||
        !request["BatchItemRequest"].is_array()) {
        return invalid("The body is not a JSON object with a BatchItemRequest list.");
    }
    const nlohmann::json& items = request["BatchItemRequest"];
    if (items.empty() || items.size() > kMaxItems) {
        return invalid("A batch holds from 1 to " + std::to_string(kMaxItems) + " items; this one holds " +
                       std::to_string(items.size()) + ".");
    }
    std::vector<std::string> seen;
    for (const nlohmann::json& item : items) {
        if (!item.is_object() || !item.contains("bId") || !item["bId"].is_string() ||
            item["bId"].get<std::string>().empty()) {
            return invalid("Every batch item needs a bId.");
        }
        const std::string bId = item["bId"].get<std::string>();
        if (std::find(seen.begin(), seen.end(), bId) != seen.end()) {
            return invalid("The bId " + bId + " is used twice.");
        }
        seen.push_back(bId);
    }

    {
        std::lock_guard lock(mutex);
        const auto now = Now();
        while (!co.recentBatches.empty() && co.recentBatches.front() <= now - std::chrono::minutes(1)) {
            co.recentBatches.pop_front();
        }
        if (options.batchLimitPerMinute > 0 &&
            static_cast<int>(co.recentBatches.size()) >= options.batchLimitPerMinute) {
            Throttled(res);
            return;
        }
        co.recentBatches.push_back(now);
    }
    const std::string time = Time();
    std::string out = json ? "{\"BatchItemResponse\":["
                           : std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") +
                                 "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"" +
                                 time + "\">";
    bool first = true;
    for (const nlohmann::json& item : items) {
        const std::string bId = item["bId"].get<std::string>();
        std::string answer;
        if (item.contains("Query") && item["Query"].is_string()) {
            httplib::Request sub;
            sub.method = "GET";
            sub.path = req.path;
            sub.params.emplace("query", item["Query"].get<std::string>());
            httplib::Response subRes;
            JournalEntry subEntry;
            QueryService(sub, subRes, subEntry, co, "query", json);
            answer = subRes.body;
        } else {
            answer =
                json ? FaultJson("ValidationFault", "500", "Unsupported Operation",
                                 "This batch item asks for an operation the sandbox does not batch.", time)
                     : FaultXml("ValidationFault", "500", "Unsupported Operation",
                                "This batch item asks for an operation the sandbox does not batch.", time);
        }
        std::string part = json ? ItemJson(answer, bId) : ItemXml(answer, bId);
        if (part.empty()) {
            const std::string fault =
                json ? FaultJson("SystemFault", "10000",
                                 "An application error has occurred while processing your request",
                                 "System Failure Error", time)
                     : FaultXml("SystemFault", "10000",
                                "An application error has occurred while processing your request",
                                "System Failure Error", time);
            part = json ? ItemJson(fault, bId) : ItemXml(fault, bId);
        }
        if (json && !first) {
            out += ',';
        }
        first = false;
        out += part;
    }
    out += json ? "],\"time\":\"" + time + "\"}" : std::string("</IntuitResponse>");
    res.status = 200;
    res.set_content(out, json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8");
}

} // namespace qbo
