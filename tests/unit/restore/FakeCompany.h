#pragma once
// A company in memory that answers a restore's requests as the Accounting API does: Id queries
// (inactive name-list records only with the Active condition), change data capture, creates,
// sparse updates with SyncToken checks, and uploads; with faults that a test arranges.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "restore/Restore.h"

namespace tk::restore::test {

using Json = nlohmann::json;

class FakeCompany : public RestoreService {
public:
    /// Adds or replaces a record (its "Id" set) with the time it was last written.
    void Put(const std::string& entity, Json record, std::int64_t written = 0);
    /// The record, or null.
    const Json* Find(const std::string& entity, const std::string& id) const;
    /// Records of `entity` whose member `field` equals `value`.
    std::vector<Json> Where(const std::string& entity, const std::string& field, const Json& value) const;

    ServiceReply Query(const std::string& statement) override;
    ServiceReply Changes(const std::string& entities, const std::string& changedSince) override;
    ServiceReply Post(const std::string& entity, const std::string& jsonBody,
                      const std::string& operation) override;
    ServiceReply Upload(const std::string& attachableJson, const std::string& filePath,
                        const std::string& fileName, const std::string& contentType) override;
    bool Wait(std::chrono::milliseconds duration) override;

    /// Called before every write with the write's number (from 1), the type and the body. It may
    /// return a reply to send instead of carrying the write out; `perform` set to true carries it
    /// out all the same (a write that happened whose answer was lost).
    std::function<std::optional<ServiceReply>(int write, const std::string& entity, const Json& body,
                                              bool& perform)>
        beforeWrite;
    /// Throttles this many of the next requests of any kind with HTTP 429.
    int throttleNext = 0;

    std::vector<std::string> requests; ///< "query ...", "cdc ...", "post Entity body", "upload ..."
    int writes = 0;
    int waits = 0;
    std::string closeDate;                            ///< the books' closing date (Preferences)
    std::map<std::string, std::string> uploadedFiles; ///< new Attachable Id -> the file's bytes

private:
    ServiceReply Write(const std::string& entity, Json body);
    std::map<std::string, std::map<std::string, Json>> m_records;
    std::map<std::string, std::int64_t> m_written; ///< "Entity Id" -> time
    long m_nextId = 1000;
};

/// A JSON fault answer.
ServiceReply FaultReply(int status, const std::string& code, const std::string& message,
                        const std::string& type = "ValidationFault");

} // namespace tk::restore::test
