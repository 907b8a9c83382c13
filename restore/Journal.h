#pragma once
// The journal of a restore: a text file beside the backup, one JSON object a line, appended to and
// forced to disk line by line, readable by the user only. Before each write the intent is recorded
// (type, the record's backup Id, action, the time it was sent, a digest of the body, and what the
// written record can be recognised by); after it the outcome (the Id and SyncToken written, or the
// fault). Created records' outcomes map backup Ids to new Ids for every later run.
//
// The first line names the journal, its format, the company and the backup:
//   {"journal":"Tallykeep restore","format":1,"company":"Acme","backup":"2026-12-15-200452"}
// then entries, numbered from 1 without gaps:
//   {"seq":1,"entry":"intent","entity":"Invoice","backupId":"130","action":"create",
//    "sent":"2026-12-16T03:20:00Z","digest":"<sha-256 of the body>","match":{...}}
//   {"seq":2,"entry":"done","of":1,"id":"212","syncToken":"0"}
//   {"seq":3,"entry":"failed","of":1,"code":"6240","message":"...","detail":"..."}
//   {"seq":4,"entry":"resolved","of":1,"found":true,"id":"212"}   an unanswered intent settled later
//
// The journal is stored input: a line that is not such an object, an outcome of no open intent, a
// gap in the numbers or another backup's header is refused with a sentence, never guessed at. Only
// a last line without its line end (cut off when the program was killed while writing it) is
// expected: it is left out, and the writer cuts it off before appending.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::restore {

/// One write recorded in the journal, with its outcome when it has one.
struct JournalWrite {
    std::int64_t seq = 0; ///< of its intent
    std::string entity;
    std::string backupId;
    std::string action; ///< "create", "update", "reactivate"
    std::string sent;   ///< UTC, "2026-12-16T03:20:00Z"
    std::string digest;
    nlohmann::json match = nlohmann::json::object(); ///< what the written record is recognised by
    enum class State { Open, Done, Failed, NotApplied } state = State::Open;
    std::string id;        ///< the record written (Done)
    std::string syncToken; ///< (Done, when known)
    std::string fault;     ///< code and message (Failed)
};

struct JournalState {
    std::string company;
    std::string backup;
    std::vector<JournalWrite> writes; ///< in the order of their intents
    std::int64_t lastSeq = 0;
    /// Bytes of whole lines; a torn last line starts here.
    std::uint64_t wholeBytes = 0;
    bool tornTail = false;

    /// The new Id of the record `backupId` of `entity` created by a run of this restore, or empty.
    std::string NewIdOf(const std::string& entity, const std::string& backupId) const;
    /// Writes whose outcome is not known.
    std::vector<const JournalWrite*> Open() const;
};

/// Reads a journal's bytes. False with a sentence in `error` when it is damaged.
bool ReadJournal(std::string_view bytes, JournalState& out, std::string& error);

/// Appends to a journal, one line at a time, each forced to disk before Append returns.
class JournalWriter {
public:
    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    /// Opens `path` (created 0600 when missing, with the header line) for appending after the
    /// state read from it: a torn last line is cut off first. `state` is kept up to date by the
    /// Append calls. False with a sentence in `error`.
    bool Open(const std::string& path, JournalState& state, const std::string& company,
              const std::string& backup, std::string& error);

    /// Records an intent; returns its number, or 0 when it could not be written.
    std::int64_t Intent(const std::string& entity, const std::string& backupId, const std::string& action,
                        const std::string& sent, const std::string& digest, const nlohmann::json& match,
                        std::string& error);
    bool Done(std::int64_t of, const std::string& id, const std::string& syncToken, std::string& error);
    bool Failed(std::int64_t of, const std::string& code, const std::string& message,
                const std::string& detail, std::string& error);
    /// Settles an intent of an earlier run: found (with the Id of the record written) or not applied.
    bool Resolved(std::int64_t of, bool found, const std::string& id, std::string& error);

private:
    bool AppendLine(const nlohmann::json& line, std::string& error);
    JournalWrite* Find(std::int64_t seq);

    int m_fd = -1;
    std::string m_path;
    JournalState* m_state = nullptr;
};

/// The journal's file name for a company's restore from backup `stamp` (the company name already
/// made safe for a file name).
std::string JournalFileName(const std::string& safeCompanyName, const std::string& stamp);

/// SHA-256 of `text` as hex digits.
std::string Digest(std::string_view text);

} // namespace tk::restore
