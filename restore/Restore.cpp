// The restore engine: reading the source backup, comparing it with the company, and writing.

#include "restore/Restore.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "changes/ChangeCapture.h"
#include "rebuild/AnswerRecords.h"
#include "rebuild/Rebuild.h"
#include "restore/Journal.h"
#include "restore/Records.h"
#include "restore/Replies.h"
#include "verify/Verify.h"

namespace tk::restore {

namespace {

namespace fs = std::filesystem;

// A write whose time is within this of an intent's is taken as possibly that intent's: the
// company's clock and this computer's need not agree to the second.
constexpr std::int64_t kClockMarginSeconds = 300;
// ReadByIds splits a list into queries of this size. For example, 250 Ids give three queries of
// 100, 100 and 50.
constexpr std::size_t kIdsPerQuery = 100;

// The newline keeps keys apart, since no type name contains one: "Invoice\n12". Execute's `taken`
// list relies on the prefix "<entity>\n".
std::string Key(const std::string& entity, const std::string& id)
{
    return entity + "\n" + id;
}

// The "+00:00" form goes into a changes request, and the "Z" form goes into the journal. A buffer
// of 40 characters holds either form's 25 characters.
std::string UtcText(std::int64_t seconds, bool offset)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, offset ? "%Y-%m-%dT%H:%M:%S+00:00" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::int64_t NowSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Ids are put into query statements: only what an Id of the service looks like is sent.
bool IsPlainId(const std::string& id)
{
    // An Id that fails this test is never queried. In planning, a record whose mapped Id fails it
    // is therefore not found in the company and is planned as a create.
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_';
    });
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

// A folder that is deleted with everything in it when the last plan using it goes.
struct TempFolder {
    std::string path;
    // Errors from the removal are swallowed through `ec`. The folder lives as long as the last
    // shared owner in a PlanState, so Execute can still read the rebuilt backup's files from it.
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// An ItemState sits at the same index as its PlanItem. Its `depends` are indices into those same
// vectors, which OrderWithinTypes renumbers whenever it reorders them.
struct ItemState {
    Json backup;                      ///< the backup's record
    Json current;                     ///< the company's record (when it exists)
    std::vector<std::string> fields;  ///< fields to write (update, reactivate)
    std::vector<std::size_t> depends; ///< items this one refers to
    std::string file;                 ///< the attachment's file to upload
};

// Reaches Execute through the plan's opaque `state` pointer. `journalSeq` is the journal's last
// sequence number as planning left it, and Execute refuses to run if it has changed.
struct PlanState {
    std::string sourceFolder;
    std::shared_ptr<TempFolder> temp;
    std::string journalPath;
    std::string safeCompany;
    std::string stamp;
    std::int64_t journalSeq = 0;
    std::vector<ItemState> items;
};

// One conversation with the service: throttling waits, cancellation, and why it stopped.
class Session {
public:
    // Holds references only, so a Session must not outlive the service or the request it was made
    // with.
    Session(RestoreService& service, const RestoreRequest& request) : m_service(service), m_request(request)
    {
    }

    bool Cancelled() const { return m_request.cancel && m_request.cancel->load(); }

    void Tell(const std::string& text, int done = 0, int total = 0) const
    {
        if (m_request.progress)
            m_request.progress(Progress{text, done, total});
    }

    /// Sends `call` until it is not throttled (at most throttleAttempts times). Sets the stop for
    /// a network or authorisation failure, throttling that does not clear, and cancellation.
    ReplyKind Send(const std::function<ServiceReply()>& call, ServiceReply& reply, Fault& fault)
    {
        // Each attempt calls `call` again. A network or authorisation failure sets the stop but is
        // still returned, so the caller decides what to record. With throttleAttempts 3, attempts
        // 1 and 2 wait, and the third returns Throttled with a Throttled stop; a value below 1
        // counts as 1.
        for (int attempt = 1;; ++attempt) {
            reply = call();
            const ReplyKind kind = Classify(reply, fault);
            if (kind == ReplyKind::Network)
                SetStop(Stop::Network, "QuickBooks could not be reached: " + fault.message + ".");
            else if (kind == ReplyKind::Authorisation)
                SetStop(Stop::Authorisation, "QuickBooks refused the authorisation (" + fault.Text() +
                                                 "): authorise the company again.");
            if (kind != ReplyKind::Throttled)
                return kind;
            if (attempt >= std::max(1, m_request.throttleAttempts)) {
                SetStop(Stop::Throttled, "QuickBooks kept refusing requests for throttling (" +
                                             std::to_string(attempt) +
                                             " attempts); run the restore again later.");
                return kind;
            }
            Tell("Throttled by QuickBooks, waiting...");
            // Cancellation is checked both before and after the wait. A wait that reports false
            // counts as a cancellation too.
            if (Cancelled() || !m_service.Wait(m_request.throttleWait) || Cancelled()) {
                SetStop(Stop::Cancelled, "The restore was cancelled.");
                return kind;
            }
        }
    }

    /// Reads records of `entity` by Id (100 a query, inactive ones included) into `out` by Id.
    bool ReadByIds(const std::string& entity, const std::vector<std::string>& ids,
                   std::map<std::string, Json>& out)
    {
        for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
            if (Cancelled()) {
                SetStop(Stop::Cancelled, "The restore was cancelled.");
                return false;
            }
            std::string list;
            for (std::size_t i = start; i < ids.size() && i < start + kIdsPerQuery; ++i)
                list += (list.empty() ? "'" : ",'") + ids[i] + "'";
            std::string statement = "select * from " + entity + " where Id in (" + list + ")";
            // Without this condition a name-list query would leave out inactive records. Those
            // would then look deleted, and a create would be planned instead of a reactivation.
            if (IsNameList(entity))
                statement += " and Active in (true,false)";
            ServiceReply reply;
            Fault fault;
            // Any non-Ok result stops the run. A network stop already set inside Send is kept,
            // because SetStop keeps the first stop it is given.
            if (Send([&] { return m_service.Query(statement); }, reply, fault) != ReplyKind::Ok) {
                SetStop(Stop::Service, "QuickBooks did not answer the reading of the company's " + entity +
                                           " records: " + fault.Text() + ".");
                return false;
            }
            const Json answer = Json::parse(reply.body, nullptr, false);
            const auto response = answer.find("QueryResponse");
            if (response == answer.end() || !response->is_object()) {
                SetStop(Stop::Service, "QuickBooks answered the reading of the company's " + entity +
                                           " records with something other than a query answer.");
                return false;
            }
            const auto records = response->find(entity);
            // A query answer without the entity's member means that none of the Ids exist. That is
            // not an error.
            if (records == response->end())
                continue;
            if (!records->is_array()) {
                SetStop(Stop::Service, "QuickBooks' answer for " + entity + " records is damaged.");
                return false;
            }
            for (const Json& r : *records) {
                const auto id = r.find("Id");
                // Records are keyed by their Id, and a record without a string Id is dropped.
                if (r.is_object() && id != r.end() && id->is_string())
                    out[id->get<std::string>()] = r;
            }
        }
        return true;
    }

    void SetStop(Stop stop, const std::string& error)
    {
        // The first stop wins: later failures caused by the first one do not replace its reason.
        if (m_stop != Stop::None)
            return;
        m_stop = stop;
        m_error = error;
    }
    Stop GetStop() const { return m_stop; }
    const std::string& Error() const { return m_error; }
    RestoreService& Service() { return m_service; }

private:
    RestoreService& m_service;
    const RestoreRequest& m_request;
    Stop m_stop = Stop::None;
    std::string m_error;
};

// Looks through what changed in `entity` since the intent for a record it would have written.
// Found: `id` set. False when QuickBooks could not be asked (the session says why).
bool FindWritten(Session& session, const JournalWrite& write, const std::set<std::string>& taken, bool& found,
                 std::string& id)
{
    found = false;
    std::int64_t sent = 0;
    // If the intent's time cannot be read, the search looks back a day. In either case it starts
    // kClockMarginSeconds earlier: an intent sent at T asks for changes since T minus 300 seconds.
    if (!changes::ParseServiceTime(write.sent, sent))
        sent = NowSeconds() - 24 * 3600;
    const std::string since = UtcText(sent - kClockMarginSeconds, true);
    ServiceReply reply;
    Fault fault;
    if (session.Send([&] { return session.Service().Changes(write.entity, since); }, reply, fault) !=
        ReplyKind::Ok) {
        session.SetStop(Stop::Service, "Whether " + write.entity + " " + write.backupId +
                                           " was written by the interrupted run cannot be told (" +
                                           fault.Text() + "); run the restore again later.");
        return false;
    }
    const Json answer = Json::parse(reply.body, nullptr, false);
    const auto cdc = answer.find("CDCResponse");
    if (cdc == answer.end() || !cdc->is_array()) {
        session.SetStop(Stop::Service, "QuickBooks answered the question for changes with something else.");
        return false;
    }
    // The changes answer is an array of blocks, each holding an array of query answers, each with
    // an array of the entity's records. Anything not shaped like that is skipped.
    for (const Json& block : *cdc) {
        const auto responses = block.find("QueryResponse");
        if (!block.is_object() || responses == block.end() || !responses->is_array())
            continue;
        for (const Json& response : *responses) {
            const auto records = response.is_object() ? response.find(write.entity) : response.end();
            if (!response.is_object() || records == response.end() || !records->is_array())
                continue;
            for (const Json& r : *records) {
                // A candidate is skipped if it is deleted, if its Id is already owned by another
                // finished create, or if its keys differ from the intent's match.
                if (!r.is_object() || !r.contains("Id") || !r["Id"].is_string() ||
                    r.value("status", "") == "Deleted")
                    continue;
                const std::string candidate = r["Id"].get<std::string>();
                if (taken.count(candidate) || !Matches(write.entity, write.match, r))
                    continue;
                std::int64_t created = 0;
                const auto meta = r.find("MetaData");
                // A record created more than the margin before the intent existed before it and is
                // skipped. A record whose CreateTime cannot be read is accepted.
                if (meta != r.end() && meta->is_object() && meta->contains("CreateTime") &&
                    (*meta)["CreateTime"].is_string() &&
                    changes::ParseServiceTime((*meta)["CreateTime"].get<std::string>(), created) &&
                    created < sent - kClockMarginSeconds)
                    continue;
                // The first acceptable candidate is taken as the record written.
                found = true;
                id = candidate;
                return true;
            }
        }
    }
    // Reaching this point means the service answered, so `found` stays false and the caller
    // records "not written".
    return true;
}

// Settles the writes of an earlier run whose outcome the journal lacks.
bool ResolveOpenWrites(Session& session, JournalState& journal, JournalWriter& writer)
{
    std::string error;
    for (const JournalWrite* open : journal.Open()) {
        const JournalWrite write = *open;
        bool found = false;
        std::string id;
        session.Tell("Checking whether " + write.entity + " " + write.backupId +
                     " was written before the interruption...");
        // The Ids already claimed by finished creates of the same type are excluded, so that two
        // interrupted creates cannot both be resolved to the same company record.
        if (write.action == "create") {
            std::set<std::string> taken;
            for (const JournalWrite& w : journal.writes) {
                if (w.entity == write.entity && w.state == JournalWrite::State::Done)
                    taken.insert(w.id);
            }
            if (!FindWritten(session, write, taken, found, id))
                return false;
        } else {
            // An update is found applied when the record moved on from the SyncToken it was sent with;
            // either way the comparison that follows decides what is still to be written.
            const std::string target = write.match.value("id", "");
            std::map<std::string, Json> current;
            // A target that is not a plain Id is not read, so the write is resolved as not
            // applied, with an empty Id.
            if (IsPlainId(target)) {
                if (!session.ReadByIds(write.entity, {target}, current))
                    return false;
                const auto it = current.find(target);
                // The write counts as applied only when the record exists and its SyncToken
                // differs from the one the update was sent with. A record gone from the company
                // counts as not applied.
                found = it != current.end() &&
                        it->second.value("SyncToken", "") != write.match.value("syncToken", "");
                id = target;
            }
        }
        // Each resolution is written to the journal before the next open write is looked at. If
        // recording fails, the run stops.
        if (!writer.Resolved(write.seq, found, id, error)) {
            session.SetStop(Stop::Journal, error);
            return false;
        }
    }
    return true;
}

bool ReadFileText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    // Only a hard stream error counts as failure. An empty file reads as empty text.
    return !in.bad();
}

// Finds and checks the source backup; on success `backup` is the one to read from `state.sourceFolder`.
bool OpenSource(const RestoreRequest& request, Session& session, PlanState& state, Plan& plan,
                verify::BackupInfo& backup)
{
    // Sets a Refused stop on the plan and returns false, so each check can end with `return
    // refuse(...)`.
    auto refuse = [&](const std::string& text) {
        plan.stop = Stop::Refused;
        plan.error = text;
        return false;
    };
    const std::vector<verify::BackupInfo> backups = verify::FindBackups(request.companyFolder);
    const auto found = std::find_if(backups.begin(), backups.end(),
                                    [&](const verify::BackupInfo& b) { return b.stamp == request.stamp; });
    if (found == backups.end())
        return refuse("There is no backup " + request.stamp + " in " + request.companyFolder + ".");
    if (!found->manifest)
        return refuse("The backup " + request.stamp + " has no manifest that can be trusted" +
                      (found->manifestError.empty() ? std::string() : " (" + found->manifestError + ")") +
                      ", so it cannot be restored from.");
    const verify::Manifest& manifest = *found->manifest;
    const bool json = std::any_of(manifest.forms.begin(), manifest.forms.end(),
                                  [](const std::string& f) { return f == "json" || f == "json-raw"; });
    if (!json)
        return refuse(
            "The backup " + request.stamp + " was saved as " + Join(manifest.forms, " and ") +
            ": a restore sends records as JSON and can only read them from a JSON backup (an XML or CSV "
            "record cannot be turned into a faithful JSON body). Restore from a JSON backup.");
    // The company's file-name prefix is the manifest's name with "-Manifest-<stamp>.json" taken
    // off the end. For example, "X-Manifest-<stamp>.json" gives "X". This prefix names the
    // journal.
    state.safeCompany = found->manifestName.substr(
        0, found->manifestName.size() - std::string("-Manifest-" + request.stamp + ".json").size());
    plan.companyName = manifest.companyName;
    state.stamp = request.stamp;
    state.sourceFolder = request.companyFolder;
    backup = *found;

    // A change backup is rebuilt into a full JSON backup, which must verify and then becomes the
    // source. The completeness check and the verification below are for full backups only.
    if (manifest.kind == verify::Manifest::kChanges) {
        char pattern[] = "/tmp/tallykeep-restore-XXXXXX";
        const char* env = std::getenv("TMPDIR");
        // TMPDIR is used when it is set and not empty. mkdtemp replaces the trailing X's in the
        // buffer with the folder's unique name.
        std::string base =
            env && *env ? std::string(env) + "/tallykeep-restore-XXXXXX" : std::string(pattern);
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))
            return refuse("A temporary folder for rebuilding the change backup cannot be made.");
        // From here on the folder has an owner. An early return drops the PlanState and removes
        // the folder; only a finished plan keeps it.
        state.temp = std::make_shared<TempFolder>();
        state.temp->path = name.data();
        session.Tell("Rebuilding the change backup " + request.stamp + " into a full backup...");
        rebuild::RebuildRequest rr;
        rr.companyFolder = request.companyFolder;
        rr.stamp = request.stamp;
        rr.form = "json";
        rr.outputFolder = state.temp->path + "/rebuilt";
        // The lambda captures `session` by reference. It is used only while Rebuild runs.
        rr.progress = [&](const std::string& line) { session.Tell(line); };
        const rebuild::RebuildResult rebuilt = rebuild::Rebuild(rr);
        if (rebuilt.outcome != rebuild::RebuildResult::Outcome::Rebuilt)
            return refuse("The change backup " + request.stamp +
                          " cannot be rebuilt into a full backup: " + rebuilt.error);
        if (rebuilt.judgement.kind != verify::Judgement::Kind::Verified)
            return refuse("The change backup " + request.stamp +
                          " was rebuilt, but the result does not verify: " + rebuilt.judgement.text);
        const std::vector<verify::BackupInfo> again = verify::FindBackups(rr.outputFolder);
        // The output folder must hold exactly one backup with a manifest, and that one is the
        // rebuilt backup.
        if (again.size() != 1 || !again[0].manifest)
            return refuse("The rebuilt backup of " + request.stamp + " cannot be read back.");
        backup = again[0];
        state.sourceFolder = rr.outputFolder;
        plan.notes.push_back("The change backup " + request.stamp + " was rebuilt (from " +
                             Join(rebuilt.chain, ", ") + ") into a full backup to restore from.");
        return true;
    }
    if (!manifest.complete)
        return refuse("The backup " + request.stamp + " is incomplete (" + Join(manifest.reasons, "; ") +
                      "), so it cannot be restored from.");
    session.Tell("Verifying the backup " + request.stamp + "...");
    const verify::VerifyResult checked = verify::VerifyBackup(
        request.companyFolder, *found,
        [&](std::uint64_t, std::uint64_t, const std::string& file) { session.Tell("Verifying " + file); },
        request.cancel);
    // A cancelled verification is reported as Cancelled, not as a refusal.
    if (checked.cancelled) {
        plan.stop = Stop::Cancelled;
        plan.error = "The restore was cancelled.";
        return false;
    }
    const verify::Judgement judgement = verify::Judge(*found, checked);
    if (judgement.kind != verify::Judgement::Kind::Verified)
        return refuse("The backup " + request.stamp +
                      " does not verify, so it cannot be restored from: " + judgement.text);
    return true;
}

// The backup's records of `types`, by type in file order.
bool ReadBackupRecords(const PlanState& state, const verify::BackupInfo& backup,
                       const std::set<std::string>& types, std::map<std::string, std::vector<Json>>& out,
                       std::string& error)
{
    for (const verify::ManifestFile& file : backup.manifest->files) {
        // Only files of the requested types that end in ".json" are read; the length test keeps
        // `substr` in range.
        if (!types.count(file.entity) || file.path.size() < 5 ||
            file.path.substr(file.path.size() - 5) != ".json")
            continue;
        std::string bytes;
        if (!ReadFileText(state.sourceFolder + "/" + file.path, bytes)) {
            error = "The backup file " + file.path + " cannot be read.";
            return false;
        }
        std::vector<rebuild::AnswerRecord> records;
        if (!rebuild::ReadAnswerRecords(bytes, true, records, error)) {
            error = "The backup file " + file.path + " cannot be read: " + error;
            return false;
        }
        for (const rebuild::AnswerRecord& r : records) {
            // Records of other types and deleted records in a file are passed over.
            if (r.entity != file.entity || r.deleted)
                continue;
            Json record = Json::parse(r.text, nullptr, false);
            // One record without a string Id fails the whole read, since every later step keys
            // records by their Id.
            if (!record.is_object() || !record.contains("Id") || !record["Id"].is_string()) {
                error = "A record in the backup file " + file.path + " has no Id.";
                return false;
            }
            out[file.entity].push_back(std::move(record));
        }
    }
    return true;
}

// Puts the items of one type in an order where every item comes after the items of the same type
// it refers to (parent accounts and customers before their children, group items after their parts).
void OrderWithinTypes(std::vector<PlanItem>& items, std::vector<ItemState>& states)
{
    // A depth-first walk that adds each item after the same-type items it refers to. For items [C,
    // P], where C depends on P at index 1, `order` becomes [1, 0]. Dependencies on other types are
    // not followed, so the order between types stays the one planning used.
    std::vector<std::size_t> order;
    std::vector<int> mark(items.size(), 0);
    std::function<void(std::size_t)> visit = [&](std::size_t i) {
        if (mark[i] != 0)
            return; // done, or on the path (a cycle is left in file order)
        mark[i] = 1;
        for (std::size_t d : states[i].depends) {
            if (items[d].entity == items[i].entity)
                visit(d);
        }
        mark[i] = 2;
        order.push_back(i);
    };
    for (std::size_t i = 0; i < items.size(); ++i)
        visit(i);
    // `position` maps an old index to a new one. In that example C's dependency 1 becomes 0, which
    // is where P now sits.
    std::vector<std::size_t> position(items.size());
    for (std::size_t p = 0; p < order.size(); ++p)
        position[order[p]] = p;
    std::vector<PlanItem> newItems;
    std::vector<ItemState> newStates;
    for (std::size_t i : order) {
        newItems.push_back(std::move(items[i]));
        newStates.push_back(std::move(states[i]));
        for (std::size_t& d : newStates.back().depends)
            d = position[d];
    }
    items = std::move(newItems);
    states = std::move(newStates);
}

bool ReadCloseDate(Session& session, std::string& closeDate)
{
    ServiceReply reply;
    Fault fault;
    // False only when the query fails. An answer without the preference leaves `closeDate` empty
    // and still returns true.
    if (session.Send([&] { return session.Service().Query("select * from Preferences"); }, reply, fault) !=
        ReplyKind::Ok)
        return false;
    const Json answer = Json::parse(reply.body, nullptr, false);
    const Json* prefs = nullptr;
    if (answer.contains("QueryResponse") && answer["QueryResponse"].is_object()) {
        const Json& r = answer["QueryResponse"];
        if (r.contains("Preferences") && r["Preferences"].is_array() && !r["Preferences"].empty())
            prefs = &r["Preferences"][0];
    }
    if (prefs && prefs->is_object() && prefs->contains("AccountingInfoPrefs") &&
        (*prefs)["AccountingInfoPrefs"].is_object())
        closeDate = (*prefs)["AccountingInfoPrefs"].value("BookCloseDate", "");
    return true;
}

} // namespace

std::string ActionName(Action action)
{
    // These texts appear in progress lines and in the journal's action; ResolveOpenWrites compares
    // the journal's action with "create".
    switch (action) {
    case Action::Create:
        return "create";
    case Action::Update:
        return "update";
    case Action::Reactivate:
        return "reactivate";
    case Action::CannotRestore:
        break;
    }
    return "cannot restore";
}

std::string OutcomeName(Outcome outcome)
{
    // The plain-text names of the outcomes. Any value not listed in the switch falls through to
    // "not run".
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::Skipped:
        return "skipped";
    case Outcome::Failed:
        return "failed";
    case Outcome::NotRun:
        break;
    }
    return "not run";
}

Plan MakePlan(const RestoreRequest& request, RestoreService& service)
{
    // Every early return leaves `plan.stop` and `plan.error` set and `plan.state` empty. Execute
    // then refuses to run such a plan.
    Plan plan;
    Session session(service, request);
    auto state = std::make_shared<PlanState>();

    // The request.
    std::vector<std::string> types = request.types;
    for (const std::string& t : types) {
        if (!IsCoveredType(t)) {
            plan.stop = Stop::Refused;
            plan.error =
                t + " records cannot be restored: a restore writes " + Join(CoveredTypes(), ", ") + ".";
            return plan;
        }
    }
    // Ids belong to a single type. An empty type list with Ids has size 0 and is refused as well.
    if (!request.ids.empty() && types.size() != 1) {
        plan.stop = Stop::Refused;
        plan.error = "Ids to restore need exactly one type to go with them.";
        return plan;
    }
    if (types.empty())
        types = CoveredTypes();
    const std::set<std::string> typeSet(types.begin(), types.end());
    const std::set<std::string> idSet(request.ids.begin(), request.ids.end());

    verify::BackupInfo backup;
    if (!OpenSource(request, session, *state, plan, backup))
        return plan;
    plan.notes.push_back(
        "Not restored: tax codes and rates, company information and preferences, exchange "
        "rates, recurring transactions and the other types the API cannot write back; bank feeds "
        "and rules, reconciliation, the audit log, report layouts and form styles, payments and "
        "payroll data.");

    // The journal of earlier runs.
    state->journalPath = request.companyFolder + "/" + JournalFileName(state->safeCompany, request.stamp);
    // The journal path is built from the company's file-name prefix and the backup's stamp, so
    // each backup has a journal of its own.
    plan.journalPath = state->journalPath;
    JournalState journal;
    std::error_code ec;
    if (fs::exists(state->journalPath, ec)) {
        std::string bytes, error;
        if (!ReadFileText(state->journalPath, bytes)) {
            plan.stop = Stop::Journal;
            plan.error = "The restore journal " + state->journalPath + " cannot be read.";
            return plan;
        }
        if (!ReadJournal(bytes, journal, error)) {
            plan.stop = Stop::Journal;
            plan.error =
                "The restore journal " + state->journalPath + " is damaged: " + error +
                " Move it away only if you are sure no earlier restore from this backup wrote anything.";
            return plan;
        }
        // A journal that holds anything must have been written for this backup's stamp.
        if (journal.wholeBytes > 0 && journal.backup != request.stamp) {
            plan.stop = Stop::Journal;
            plan.error = "The restore journal " + state->journalPath + " belongs to the backup " +
                         journal.backup + ".";
            return plan;
        }
        // Open writes are settled before comparing, so the plan sees what an interrupted run may
        // already have created. The writer is opened only when there is something to settle.
        if (!journal.Open().empty()) {
            JournalWriter writer;
            std::string error2;
            if (!writer.Open(state->journalPath, journal, plan.companyName, request.stamp, error2)) {
                plan.stop = Stop::Journal;
                plan.error = error2;
                return plan;
            }
            if (!ResolveOpenWrites(session, journal, writer)) {
                plan.stop = session.GetStop();
                plan.error = session.Error();
                return plan;
            }
        }
    }
    // Execute compares the journal's sequence with this value to notice a run that happened in
    // between.
    state->journalSeq = journal.lastSeq;
    // Gives the Id that an earlier run recreated a record under, according to the journal, or else
    // the backup's own Id. The lambda captures `journal` by reference, so it may only be used
    // within MakePlan.
    const IdMap mapped = [&](const std::string& entity, const std::string& id) {
        const std::string now = journal.NewIdOf(entity, id);
        return now.empty() ? id : now;
    };

    // The backup's records.
    std::map<std::string, std::vector<Json>> records;
    std::string error;
    session.Tell("Reading the backup's records...");
    if (!ReadBackupRecords(*state, backup, typeSet, records, error)) {
        plan.stop = Stop::Refused;
        plan.error = error;
        return plan;
    }
    if (!idSet.empty()) {
        // Only the single requested type's list is filtered. Every Id asked for must be present in
        // the backup, or the whole plan is refused.
        auto& list = records[types.front()];
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Json& r) { return !idSet.count(r["Id"].get<std::string>()); }),
                   list.end());
        for (const std::string& id : request.ids) {
            if (std::none_of(list.begin(), list.end(), [&](const Json& r) { return r["Id"] == id; })) {
                plan.stop = Stop::Refused;
                plan.error = "The backup has no " + types.front() + " " + id + ".";
                return plan;
            }
        }
    }

    // The company's records of the same Ids, by type.
    std::map<std::string, std::map<std::string, Json>> current;
    // The progress counts: `compared` is how many backup records were read against the company so
    // far, out of `total`.
    int compared = 0;
    int total = 0;
    for (const auto& [entity, list] : records)
        total += static_cast<int>(list.size());
    for (const std::string& entity : types) {
        std::vector<std::string> ids;
        for (const Json& r : records[entity]) {
            // The company is read under mapped Ids: a backup Invoice 12 recreated earlier as 57 is
            // looked up as 57.
            const std::string id = mapped(entity, r["Id"].get<std::string>());
            if (IsPlainId(id))
                ids.push_back(id);
        }
        session.Tell("Reading the company's " + entity + " records...", compared, total);
        if (!session.ReadByIds(entity, ids, current[entity])) {
            plan.stop = session.GetStop();
            plan.error = session.Error();
            return plan;
        }
        compared += static_cast<int>(records[entity].size());
    }

    std::string closeDate;
    // The closing date is read only when a transaction type is requested. A failure that set no
    // stop becomes a note, and the closing-date check below is then skipped.
    const bool anyTransactions = std::any_of(
        types.begin(), types.end(), [](const std::string& t) { return !IsNameList(t) && t != "Attachable"; });
    if (anyTransactions && !ReadCloseDate(session, closeDate)) {
        if (session.GetStop() != Stop::None) {
            plan.stop = session.GetStop();
            plan.error = session.Error();
            return plan;
        }
        plan.notes.push_back(
            "The closing date of the books could not be read; QuickBooks refuses what it does not allow.");
    }

    // Decide per record.
    std::vector<PlanItem> items;
    std::vector<ItemState> states;
    std::map<std::string, std::size_t> index;
    std::map<std::string, std::string> attachmentFiles;
    // Maps each attachment's Id to its file path in the source folder. Attachments without a file
    // in the manifest are left out.
    for (const verify::ManifestAttachment& a : backup.manifest->attachments) {
        if (!a.file.empty())
            attachmentFiles[a.id] = state->sourceFolder + "/" + a.file;
    }
    for (const std::string& entity : types) {
        for (const Json& record : records[entity]) {
            const std::string backupId = record["Id"].get<std::string>();
            const std::string now = mapped(entity, backupId);
            // References are mapped before the fields are taken, so the comparison with the
            // company uses the Ids that are current there.
            const Json wanted = WritableFields(entity, MapReferences(entity, record, mapped));
            PlanItem item;
            ItemState st;
            item.entity = entity;
            item.backupId = backupId;
            item.label = Label(entity, record);
            st.backup = record;
            const auto cur = current[entity].find(now);
            if (cur != current[entity].end()) {
                st.fields = DifferingFields(wanted, cur->second);
                // A record that is the same now but refers to one this run creates again (an
                // attachment of a deleted invoice) must follow it to its new Id: the field that
                // holds the reference is written too.
                std::string follows;
                // Only items planned before this one can be found in `index`: earlier types, or
                // earlier records of this type. `top` is the field's first segment, for example
                // "AttachableRef" from "AttachableRef.EntityRef".
                for (const Reference& r : References(entity, record)) {
                    const auto target = index.find(Key(r.entity, r.id));
                    const std::string top = r.field.substr(0, r.field.find('.'));
                    if (target != index.end() && items[target->second].action == Action::Create &&
                        std::find(st.fields.begin(), st.fields.end(), top) == st.fields.end() &&
                        wanted.contains(top)) {
                        st.fields.push_back(top);
                        follows = r.entity + " " + r.id;
                    }
                }
                // Nothing differs and there is nothing to follow, so the record is counted as
                // unchanged and gets no plan item.
                if (st.fields.empty()) {
                    ++plan.unchanged;
                    continue;
                }
                item.currentId = now;
                st.current = cur->second;
                // An inactive name-list record that the backup does not mark inactive is planned
                // as a reactivation. Its reason lists the other changed fields, if there are any.
                const bool inactive = cur->second.value("Active", true) == false;
                if (IsNameList(entity) && inactive && wanted.value("Active", true) != false) {
                    item.action = Action::Reactivate;
                    std::vector<std::string> others;
                    for (const std::string& f : st.fields)
                        if (f != "Active")
                            others.push_back(f);
                    item.why = others.empty() ? "inactive in the company"
                                              : "inactive in the company; changed: " + Join(others, ", ");
                } else {
                    item.action = Action::Update;
                    item.why = follows.empty() ? "changed: " + Join(st.fields, ", ")
                                               : "refers to " + follows + ", which is created again";
                }
            } else {
                // Not found under its mapped Id. When that Id came from an earlier run's
                // recreation, the reason says so.
                item.action = Action::Create;
                item.why = now == backupId
                               ? "not in the company"
                               : "not in the company (recreated earlier as " + now + ", gone again)";
                // An attachment with a file can be recreated only by uploading its file from the
                // backup. One without a file name is sent as a plain create.
                if (entity == "Attachable" && record.contains("FileName")) {
                    const auto file = attachmentFiles.find(backupId);
                    if (file == attachmentFiles.end()) {
                        item.action = Action::CannotRestore;
                        item.why = "deleted, and its file is not in the backup";
                    } else {
                        st.file = file->second;
                    }
                }
            }
            const std::string date = TxnDateOf(record);
            // The check overrides whatever action was chosen. It compares texts, which follows
            // date order for texts in the same YYYY-MM-DD form, and a date on the closing date
            // itself is refused too.
            if (!closeDate.empty() && !IsNameList(entity) && entity != "Attachable" && !date.empty() &&
                date <= closeDate) {
                item.action = Action::CannotRestore;
                item.why = "dated " + date + ", in books closed on " + closeDate;
            }
            // Keyed by the backup's Id, which is the Id that References reports in backup records.
            index[Key(entity, backupId)] = items.size();
            items.push_back(std::move(item));
            states.push_back(std::move(st));
        }
    }

    // References: to planned items (dependencies), or to records that must exist in the company.
    std::map<std::string, std::set<std::string>> toCheck;
    std::vector<std::vector<Reference>> refsOf(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& record = states[i].backup;
        Json written = record;
        // An update scans only the fields it writes, so a reference it leaves untouched cannot
        // block it. A create scans the whole record.
        if (items[i].action == Action::Update || items[i].action == Action::Reactivate) {
            written = Json::object();
            for (const std::string& f : states[i].fields)
                written[f] = record[f];
        }
        refsOf[i] = References(items[i].entity, written);
        for (const Reference& r : refsOf[i]) {
            const auto target = index.find(Key(r.entity, r.id));
            // A reference to a planned item becomes a dependency, though a reference to the item
            // itself is ignored. Any other reference must exist in the company under its mapped
            // Id.
            if (target != index.end()) {
                if (target->second != i)
                    states[i].depends.push_back(target->second);
                continue;
            }
            const std::string id = mapped(r.entity, r.id);
            const auto known = current.find(r.entity);
            if (known != current.end() && known->second.count(id))
                continue;
            // Ids that are not plain are never queried, so such a reference later makes its item
            // CannotRestore.
            if (IsPlainId(id))
                toCheck[r.entity].insert(id);
        }
    }
    for (const auto& [entity, ids] : toCheck) {
        session.Tell("Checking the records referred to (" + entity + ")...");
        std::map<std::string, Json> found;
        const std::vector<std::string> list(ids.begin(), ids.end());
        if (!session.ReadByIds(entity, list, found)) {
            plan.stop = session.GetStop();
            plan.error = session.Error();
            return plan;
        }
        // Records found this way join `current`, so the check below sees them together with those
        // read earlier.
        for (auto& [id, r] : found)
            current[entity][id] = std::move(r);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].action == Action::CannotRestore)
            continue;
        // The first reference that is missing or inactive in the company decides the reason, and
        // the rest of that item's references are not looked at.
        for (const Reference& r : refsOf[i]) {
            if (index.count(Key(r.entity, r.id)))
                continue;
            const std::string id = mapped(r.entity, r.id);
            const auto target = current[r.entity].find(id);
            if (target == current[r.entity].end()) {
                items[i].action = Action::CannotRestore;
                items[i].why = "refers to " + r.entity + " " + r.id + " (" + r.field +
                               "), which is not in the company and is not being restored";
                break;
            }
            // QuickBooks refuses a reference to an inactive record (fault 610): it is not sent.
            if (target->second.is_object() && target->second.value("Active", true) == false) {
                items[i].action = Action::CannotRestore;
                items[i].why = "refers to " + r.entity + " " + r.id + " (" + r.field +
                               "), which is inactive in the company and is not being reactivated";
                break;
            }
        }
    }
    // An item that refers to one that cannot be restored cannot be restored either.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].action == Action::CannotRestore)
                continue;
            for (std::size_t d : states[i].depends) {
                if (items[d].action == Action::CannotRestore) {
                    items[i].action = Action::CannotRestore;
                    items[i].why = "refers to " + items[d].entity + " " + items[d].backupId + " (" +
                                   items[d].label + "), which cannot be restored";
                    changed = true;
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].selected = items[i].action != Action::CannotRestore;

    // Items are reordered only after every decision is made, because `index` and the dependency
    // indices refer to the old positions until then.
    OrderWithinTypes(items, states);
    state->items = std::move(states);
    plan.items = std::move(items);
    // The plan carries the state, and with it the temporary folder, to Execute.
    plan.state = state;
    session.Tell("Plan ready: " + std::to_string(plan.items.size()) + " records to restore, " +
                     std::to_string(plan.unchanged) + " unchanged.",
                 total, total);
    return plan;
}

namespace {

// The object of `entity` in a write's answer: {"<Entity>":{...}} or, for an upload,
// {"AttachableResponse":[{"Attachable":{...}}]}.
const Json* WrittenObject(const Json& answer, const std::string& entity)
{
    // Gives a pointer into `answer`, so `answer` must outlive the pointer. Null when neither shape
    // is present.
    if (!answer.is_object())
        return nullptr;
    const auto direct = answer.find(entity);
    if (direct != answer.end() && direct->is_object())
        return &*direct;
    const auto uploads = answer.find("AttachableResponse");
    if (uploads != answer.end() && uploads->is_array() && !uploads->empty() && (*uploads)[0].is_object()) {
        const auto inner = (*uploads)[0].find(entity);
        if (inner != (*uploads)[0].end() && inner->is_object())
            return &*inner;
    }
    return nullptr;
}

} // namespace

RestoreResult Execute(const Plan& plan, RestoreService& service, const RestoreRequest& request)
{
    RestoreResult result;
    auto state = std::static_pointer_cast<const PlanState>(plan.state);
    for (const PlanItem& item : plan.items)
        result.items.push_back(ItemResult{item, Outcome::NotRun, {}, {}, {}});
    auto finish = [&]() {
        for (const ItemResult& r : result.items) {
            result.done += r.outcome == Outcome::Done;
            result.skipped += r.outcome == Outcome::Skipped;
            result.failed += r.outcome == Outcome::Failed;
            result.notRun += r.outcome == Outcome::NotRun;
        }
        return result;
    };
    // A plan that stopped, has no state, or whose state does not line up with its items is not
    // run.
    if (plan.stop != Stop::None || !state || state->items.size() != plan.items.size()) {
        result.stop = plan.stop == Stop::None ? Stop::Refused : plan.stop;
        result.error = plan.error.empty() ? "There is no plan to carry out." : plan.error;
        return finish();
    }

    // The journal must be the one the plan was made from: another run in between could have
    // created records this one would then create twice.
    JournalState journal;
    std::string error;
    std::error_code ec;
    if (fs::exists(state->journalPath, ec)) {
        std::string bytes;
        if (!ReadFileText(state->journalPath, bytes) || !ReadJournal(bytes, journal, error)) {
            result.stop = Stop::Journal;
            result.error = "The restore journal " + state->journalPath + " cannot be read: " + error;
            return finish();
        }
    }
    // Any journal entry added since planning, by another run, makes the plan out of date.
    if (journal.lastSeq != state->journalSeq) {
        result.stop = Stop::Journal;
        result.error =
            "The restore journal changed since the plan was made (another restore ran): make the plan again.";
        return finish();
    }
    JournalWriter writer;
    if (!writer.Open(state->journalPath, journal, plan.companyName, state->stamp, error)) {
        result.stop = Stop::Journal;
        result.error = error;
        return finish();
    }

    Session session(service, request);
    std::map<std::string, std::string> created;
    // Gives an Id created earlier in this run first, then one that the journal records from an
    // earlier run, and otherwise the backup's own Id.
    const IdMap map = [&](const std::string& entity, const std::string& id) {
        const auto it = created.find(Key(entity, id));
        if (it != created.end())
            return it->second;
        const std::string earlier = journal.NewIdOf(entity, id);
        return earlier.empty() ? id : earlier;
    };
    const int total = static_cast<int>(plan.items.size());

    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const PlanItem& item = plan.items[i];
        const ItemState& st = state->items[i];
        ItemResult& out = result.items[i];
        // Cancellation is checked before each item. Items not reached stay NotRun.
        if (session.Cancelled()) {
            session.SetStop(Stop::Cancelled, "The restore was cancelled.");
            break;
        }
        if (item.action == Action::CannotRestore) {
            out.outcome = Outcome::Skipped;
            out.why = item.why;
            continue;
        }
        if (!item.selected) {
            out.outcome = Outcome::Skipped;
            out.why = "not selected";
            continue;
        }
        // Each dependency must be Done in this run. One that is later in the order has not run yet
        // and therefore also counts as missing.
        const auto missing = std::find_if(st.depends.begin(), st.depends.end(), [&](std::size_t d) {
            return result.items[d].outcome != Outcome::Done;
        });
        if (missing != st.depends.end()) {
            const PlanItem& d = plan.items[*missing];
            out.outcome = Outcome::Skipped;
            out.why =
                "refers to " + d.entity + " " + d.backupId + " (" + d.label + "), which was not restored";
            continue;
        }
        session.Tell(ActionName(item.action) + " " + item.entity + " " + item.label, static_cast<int>(i),
                     total);

        // Mapping at this point picks up the Ids created just before, so a transaction refers to
        // the new Id of a customer recreated earlier in the same run.
        const Json mappedRecord = MapReferences(item.entity, st.backup, map);
        const bool create = item.action == Action::Create;
        std::string targetId = item.currentId;
        // The SyncToken read at planning time. It is empty for a create.
        std::string syncToken = st.current.is_object() ? st.current.value("SyncToken", "") : std::string();
        std::vector<std::string> fields = st.fields;
        Json wanted = WritableFields(item.entity, mappedRecord);
        // An update is sent at most twice: again after a stale SyncToken, with the record re-read.
        for (int round = 0; round < 2; ++round) {
            Json body = create ? CreateBody(item.entity, mappedRecord)
                               : UpdateBody(wanted, fields, targetId, syncToken);
            // The replace handler keeps invalid UTF-8 from throwing: such bytes are replaced in
            // the text.
            const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
            // The journal keeps what the write can be recognised by. A create stores its
            // MatchKeys; an update stores the Id and SyncToken that ResolveOpenWrites reads back.
            Json match = create ? MatchKeys(item.entity, mappedRecord) : Json::object();
            if (!create) {
                match["id"] = targetId;
                match["syncToken"] = syncToken;
            }
            const std::string action = ActionName(item.action);
            // The intent is recorded before anything is sent, so an interruption leaves an open
            // write for the next run to settle. A sequence number of 0 means recording failed, and
            // nothing is sent.
            const std::int64_t seq = writer.Intent(item.entity, item.backupId, action,
                                                   UtcText(NowSeconds(), false), Digest(text), match, error);
            if (seq == 0) {
                session.SetStop(Stop::Journal, error);
                break;
            }
            ServiceReply reply;
            Fault fault;
            // A create with a file goes as an upload. Every other write is posted.
            const bool upload = create && !st.file.empty();
            const ReplyKind kind = session.Send(
                [&] {
                    if (upload)
                        return service.Upload(text, st.file, mappedRecord.value("FileName", ""),
                                              mappedRecord.value("ContentType", "application/octet-stream"));
                    return service.Post(item.entity, text, std::string());
                },
                reply, fault);
            bool journalled = true;
            if (kind == ReplyKind::Ok) {
                const Json answer = Json::parse(reply.body, nullptr, false);
                const Json* object = WrittenObject(answer, item.entity);
                // A write counts as Done only when the answer names the record's Id. For a create,
                // that Id is remembered so that later items refer to it.
                if (object && object->contains("Id") && (*object)["Id"].is_string()) {
                    out.outcome = Outcome::Done;
                    out.newId = (*object)["Id"].get<std::string>();
                    journalled = writer.Done(seq, out.newId, object->value("SyncToken", ""), error);
                    if (create)
                        created[Key(item.entity, item.backupId)] = out.newId;
                } else {
                    // Taken, but the answer does not say what was written: the next run looks for it.
                    session.SetStop(Stop::Service, "QuickBooks' answer to writing " + item.entity + " " +
                                                       item.backupId + " does not name the record written.");
                }
            } else if (kind == ReplyKind::Stale && !create && round == 0) {
                // On the first stale answer, the failure is recorded and the record re-read. The
                // fields are then compared again under the new SyncToken. If nothing still differs
                // the item is Done; otherwise the update is sent once more.
                journalled = writer.Failed(seq, fault.code, fault.message, fault.detail, error);
                std::map<std::string, Json> again;
                if (journalled && session.ReadByIds(item.entity, {targetId}, again) &&
                    again.count(targetId)) {
                    syncToken = again[targetId].value("SyncToken", "");
                    fields = DifferingFields(wanted, again[targetId]);
                    if (fields.empty()) {
                        out.outcome = Outcome::Done;
                        out.newId = targetId;
                        break;
                    }
                    continue;
                }
                out.outcome = Outcome::Failed;
                out.faultCode = fault.code;
                out.why = fault.Text();
            } else if (kind == ReplyKind::ServerError && create) {
                // A server error leaves it open whether the record was created: it is looked for
                // rather than sent again, so that nothing is created twice.
                std::set<std::string> taken;
                for (const auto& [key, id] : created)
                    if (key.rfind(item.entity + "\n", 0) == 0)
                        taken.insert(id);
                JournalWrite asked;
                asked.entity = item.entity;
                asked.backupId = item.backupId;
                asked.match = match;
                asked.sent = UtcText(NowSeconds() - 60, false);
                bool found = false;
                std::string id;
                if (FindWritten(session, asked, taken, found, id)) {
                    if (found) {
                        out.outcome = Outcome::Done;
                        out.newId = id;
                        created[Key(item.entity, item.backupId)] = id;
                        journalled = writer.Resolved(seq, true, id, error);
                    } else {
                        out.outcome = Outcome::Failed;
                        out.faultCode = fault.code;
                        out.why = fault.Text();
                        journalled = writer.Failed(seq, fault.code.empty() ? "500" : fault.code,
                                                   fault.message, fault.detail, error);
                    }
                }
            } else if (kind == ReplyKind::Network) {
                // Whether it was written is not known: the intent stays open for the next run.
            } else {
                // Covers any fault, a stale create or a second stale update, a server error on an
                // update, and failures that already stopped the session in Send.
                out.outcome = Outcome::Failed;
                out.faultCode = fault.code;
                out.why = fault.Text();
                journalled = writer.Failed(seq, fault.code, fault.message, fault.detail, error);
            }
            // A failure to record an outcome stops the run, since later writes could not be
            // settled without it.
            if (!journalled)
                session.SetStop(Stop::Journal, error);
            break;
        }
        // Any stop ends the run after the current item. A failure caused by throttling says so in
        // its reason.
        if (session.GetStop() != Stop::None) {
            if (out.outcome == Outcome::Failed && session.GetStop() == Stop::Throttled)
                out.why = "throttled: " + out.why;
            break;
        }
    }
    // The stop and reason are the session's first ones, or none if every item was reached.
    result.stop = session.GetStop();
    result.error = session.Error();
    session.Tell("Restore finished.", total, total);
    return finish();
}

} // namespace tk::restore
