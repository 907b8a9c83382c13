/*
 * Answers a restore's service calls from records held in memory, keyed by entity and then by Id,
 * with a second map holding each record's last write time under "Entity Id". Query, Changes, Post
 * and Upload each append a line to `requests`; Post and Upload both go through Write, which counts
 * the attempt, may throttle, runs the test's `beforeWrite` hook, and then creates or merges a
 * record. `throttleNext` is shared by Query and Write, so planning queries and writes draw from
 * one budget. Changes reports only records whose write time is above zero, which Put gives only
 * when asked to.
 */
#include "FakeCompany.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

namespace tk::restore::test {

namespace {

// Wraps a JSON body as a reply that reached the service and succeeded with HTTP 200.
ServiceReply Answer(const Json& body)
{
    ServiceReply reply;
    reply.transferred = true;
    reply.httpStatus = 200;
    reply.body = body.dump();
    return reply;
}

std::int64_t Now()
{
    // Wall-clock seconds since the epoch, the same clock the restore journal's times come from.
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string Utc(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace

// Builds a fault body with one Error entry whose Detail is the message plus " (detail)"; the
// restore's reports join these as "code message: detail", which the tests' expected outcome texts
// spell out.
ServiceReply FaultReply(int status, const std::string& code, const std::string& message,
                        const std::string& type)
{
    ServiceReply reply;
    reply.transferred = true;
    reply.httpStatus = status;
    reply.body =
        Json{{"Fault",
              {{"Error",
                Json::array({{{"Message", message}, {"Detail", message + " (detail)"}, {"code", code}}})},
               {"type", type}}},
             {"time", "2026-12-16T00:00:00Z"}}
            .dump();
    return reply;
}

void FakeCompany::Put(const std::string& entity, Json record, std::int64_t written)
{
    // The record must carry a string "Id"; nlohmann's get throws otherwise.
    const std::string id = record["Id"].get<std::string>();
    // A missing SyncToken becomes "0" so that Write's token comparison and increment have a number
    // to work on.
    if (!record.contains("SyncToken"))
        record["SyncToken"] = "0";
    m_records[entity][id] = record;
    // The default time of 0 keeps a record out of Changes, as though it was written before the
    // test began.
    m_written[entity + " " + id] = written;
}

const Json* FakeCompany::Find(const std::string& entity, const std::string& id) const
{
    // The pointer refers into the map's node and sees later writes to the same record.
    const auto type = m_records.find(entity);
    if (type == m_records.end())
        return nullptr;
    const auto it = type->second.find(id);
    return it == type->second.end() ? nullptr : &it->second;
}

std::vector<Json> FakeCompany::Where(const std::string& entity, const std::string& field,
                                     const Json& value) const
{
    std::vector<Json> out;
    const auto type = m_records.find(entity);
    if (type == m_records.end())
        return out;
    // A linear scan returning copies, in Id string order (so "1001" comes before "9").
    for (const auto& [id, r] : type->second) {
        if (r.contains(field) && r[field] == value)
            out.push_back(r);
    }
    return out;
}

ServiceReply FakeCompany::Query(const std::string& statement)
{
    // Logged before throttling, so throttled attempts show in `requests` too.
    requests.push_back("query " + statement);
    if (throttleNext > 0) {
        --throttleNext;
        return FaultReply(429, "3001", "message=ThrottleExceeded; errorCode=003001; statusCode=429",
                          "SERVICE");
    }
    // Only this exact statement is recognised; with no closeDate the preferences carry no
    // AccountingInfoPrefs at all.
    if (statement == "select * from Preferences") {
        Json prefs = Json::object();
        if (!closeDate.empty())
            prefs["AccountingInfoPrefs"] = {{"BookCloseDate", closeDate}};
        return Answer({{"QueryResponse", {{"Preferences", Json::array({prefs})}}}, {"time", Utc(Now())}});
    }
    // select * from <Entity> where Id in ('1','2')[ and Active in (true,false)]
    std::istringstream words(statement);
    std::string select, star, from, entity;
    // The fourth word is the entity: "select * from Customer where ..." yields "Customer".
    words >> select >> star >> from >> entity;
    // As the service does for name lists, inactive records come back only when the statement asks
    // for both Active values; a record with no "Active" member counts as active.
    const bool inactiveToo = statement.find("Active in (true,false)") != std::string::npos;
    Json found = Json::array();
    const std::size_t open = statement.find("Id in (");
    const std::size_t close = statement.find(')', open);
    // Takes the text between "Id in (" (7 characters) and the next ')': "Id in ('1','2')" yields
    // "'1','2'".
    const std::string list = statement.substr(open + 7, close - open - 7);
    // Walks quote pairs: `at` is an opening quote, `end` its closing one, and the next search
    // starts after `end`; Ids with no record are skipped.
    for (std::size_t at = list.find('\''); at != std::string::npos;) {
        const std::size_t end = list.find('\'', at + 1);
        const Json* r = Find(entity, list.substr(at + 1, end - at - 1));
        if (r && (inactiveToo || r->value("Active", true)))
            found.push_back(*r);
        at = list.find('\'', end + 1);
    }
    Json response = Json::object();
    // With no match the entity member is left out, so the answer is an empty QueryResponse.
    if (!found.empty())
        response[entity] = found;
    return Answer({{"QueryResponse", response}, {"time", Utc(Now())}});
}

ServiceReply FakeCompany::Changes(const std::string& entities, const std::string& changedSince)
{
    // `changedSince` is only logged; `entities` is used as a single entity name, and operator[]
    // adds empty entries for names not seen before.
    requests.push_back("cdc " + entities + " " + changedSince);
    // Everything written since the start of the test counts as changed: the journal's times are
    // of the machine's clock, the same as this company's.
    Json list = Json::array();
    for (const auto& [id, r] : m_records[entities]) {
        if (m_written[entities + " " + id] > 0)
            list.push_back(r);
    }
    Json response = Json::object();
    if (!list.empty())
        response[entities] = list;
    // The change list is nested as CDCResponse[0].QueryResponse[0].<Entity>.
    return Answer(
        {{"CDCResponse", Json::array({{{"QueryResponse", Json::array({response})}}})}, {"time", Utc(Now())}});
}

ServiceReply FakeCompany::Write(const std::string& entity, Json body)
{
    // Counted before throttling, so the number passed to `beforeWrite` includes throttled
    // attempts.
    ++writes;
    if (throttleNext > 0) {
        --throttleNext;
        return FaultReply(429, "3001", "message=ThrottleExceeded; errorCode=003001; statusCode=429",
                          "SERVICE");
    }
    bool perform = false;
    std::optional<ServiceReply> instead;
    // With a reply and `perform` false the write is skipped; with `perform` true it is carried out
    // and the reply still returned at the end; a null reply leaves the normal answer.
    if (beforeWrite)
        instead = beforeWrite(writes, entity, body, perform);
    if (instead && !perform)
        return *instead;
    Json written;
    if (body.contains("Id")) {
        const std::string id = body["Id"].get<std::string>();
        Json* now = nullptr;
        // count() checks first so a missing Id does not create an empty record.
        if (m_records[entity].count(id))
            now = &m_records[entity][id];
        if (!now)
            return FaultReply(400, "610", "Object Not Found");
        // The tokens are compared as JSON values, so a body without a SyncToken is stale too.
        if ((*now)["SyncToken"] != body["SyncToken"])
            return FaultReply(400, "5010", "Stale Object Error");
        // Every member of the body except "sparse" and "SyncToken" overwrites the stored one;
        // members the body lacks are kept, whatever "sparse" says.
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (it.key() != "sparse" && it.key() != "SyncToken")
                (*now)[it.key()] = it.value();
        }
        (*now)["SyncToken"] = std::to_string(std::stoi((*now)["SyncToken"].get<std::string>()) + 1);
        written = *now;
        // A nonzero time puts the record in later Changes answers.
        m_written[entity + " " + id] = Now();
    } else {
        // New Ids count up from 1001, above the small Ids the tests use.
        body["Id"] = std::to_string(++m_nextId);
        body["SyncToken"] = "0";
        // The service computes a transaction's total from its lines.
        if (body.contains("Line") && body["Line"].is_array()) {
            double total = 0;
            for (const Json& line : body["Line"])
                total += line.value("Amount", 0.0);
            body["TotalAmt"] = total;
        }
        body["MetaData"] = {{"CreateTime", Utc(Now())}, {"LastUpdatedTime", Utc(Now())}};
        const std::string id = body["Id"].get<std::string>();
        m_records[entity][id] = body;
        m_written[entity + " " + id] = Now();
        written = body;
    }
    // A performed write whose hook reply is returned models a write whose answer was lost.
    if (instead)
        return *instead;
    return Answer({{entity, written}, {"time", Utc(Now())}});
}

ServiceReply FakeCompany::Post(const std::string& entity, const std::string& jsonBody,
                               const std::string& operation)
{
    requests.push_back("post " + entity + (operation.empty() ? "" : "?" + operation) + " " + jsonBody);
    return Write(entity, Json::parse(jsonBody));
}

ServiceReply FakeCompany::Upload(const std::string& attachableJson, const std::string& filePath,
                                 const std::string& fileName, const std::string& contentType)
{
    requests.push_back("upload " + fileName + " " + contentType + " " + attachableJson);
    // The file is read only after the Attachable record was written with status 200.
    ServiceReply reply = Write("Attachable", Json::parse(attachableJson));
    if (reply.httpStatus != 200)
        return reply;
    const Json answer = Json::parse(reply.body);
    std::ifstream in(filePath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The bytes are stored under the Id the write just assigned.
    uploadedFiles[answer["Attachable"]["Id"].get<std::string>()] = bytes.str();
    // Reshapes the answer into AttachableResponse[0].Attachable, the upload's answer form.
    reply.body = Json{{"AttachableResponse", Json::array({{{"Attachable", answer["Attachable"]}}})}}.dump();
    return reply;
}

// Counts the wait and returns at once, so throttling retries take no time.
bool FakeCompany::Wait(std::chrono::milliseconds)
{
    ++waits;
    return true;
}

} // namespace tk::restore::test
