#pragma once
// Restoring records from a backup into the company: the plan (what differs between the backup and
// the company now, and what would be written to put it back), its execution, and the journal that
// makes an interrupted restore safe to run again.
//
// This folder owns the restore. It reads a complete, verified JSON backup (json or json-raw; a
// change backup is first rebuilt into a temporary folder), reads the company's current records of
// the same Ids, and writes through a RestoreService: the engine's own one over QBOnline
// (QBOnlineService.h), or a fake in tests. It has no GUI dependency; the desktop and the command
// line are front ends over MakePlan and Execute.
//
// What a restore does, per record of the covered types in the backup:
//   Create      the record is gone from the company: it is created again (it gets a new Id;
//               references to it in later records are mapped to that Id)
//   Update      it differs from the backup in a writable field: a sparse update with the current
//               SyncToken sets the backup's values back. Fields the backup does not have are left as
//               they are: the service adds fields over the years, and without the schema a field
//               the backup lacks cannot be told from one the user added.
//   Reactivate  a name-list record inactive now but active in the backup (with the field changes)
//   CannotRestore  listed with why: dated in closed books, a reference that cannot be satisfied,
//               an attachment whose file is not in the backup
// Records the same in both are not listed; records the company has and the backup has not are
// left alone. Types the API cannot write (TaxCode, TaxRate, CompanyInfo, Preferences, ExchangeRate,
// RecurringTransaction, ...) are never compared nor written.
//
// The journal (`<company>-Restore-<backup stamp>.journal` beside the backup, see Journal.h) records
// every write before it is sent and its outcome after, and maps the backup's Ids to new ones, so a
// second run of the same restore finds recreated records under their new Ids and changes nothing.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QBOnline;

namespace tk::restore {

/// The types a restore covers, in the order records are written (dependencies first).
const std::vector<std::string>& CoveredTypes();
/// Whether `entity` is one of CoveredTypes().
bool IsCoveredType(const std::string& entity);
/// Name-list types: records are made inactive, never deleted, and can be reactivated.
bool IsNameList(const std::string& entity);

/// One answer of the service as the engine sees it.
struct ServiceReply {
    bool transferred = false; ///< false: no answer came (network failure); `error` says why
    int httpStatus = 0;
    std::string body;  ///< the answer's body (JSON, or an XML fault)
    std::string error; ///< when not transferred
    /// The service refused the authorisation (the request could not be sent with a valid token).
    bool authorisationFailed = false;
};

/// What the engine asks of the company. Every call is one request; none retries by itself.
class RestoreService {
public:
    virtual ~RestoreService() = default;
    /// A query statement ("select * from Customer where Id in ('1','2') and Active in (true,false)").
    virtual ServiceReply Query(const std::string& statement) = 0;
    /// Change data capture of `entities` (comma-separated) since `changedSince` (a QuickBooks time).
    virtual ServiceReply Changes(const std::string& entities, const std::string& changedSince) = 0;
    /// POST of a JSON body to `<realm>/<entity lower-case>`, with `?operation=<operation>` when
    /// `operation` is not empty (create and update send none).
    virtual ServiceReply Post(const std::string& entity, const std::string& jsonBody,
                              const std::string& operation) = 0;
    /// Multipart upload of one file with its Attachable (`file_metadata_0`, `file_content_0`).
    virtual ServiceReply Upload(const std::string& attachableJson, const std::string& filePath,
                                const std::string& fileName, const std::string& contentType) = 0;
    /// Waits before a throttled request is sent again (a fake need not wait). False when the wait
    /// was cut short because the run is being cancelled.
    virtual bool Wait(std::chrono::milliseconds duration) = 0;
};

/// The service over a connected QBOnline (JSON requests). The connection must outlive it and is
/// used by one thread at a time; `cancel` (may be null) cuts a throttling wait short.
std::unique_ptr<RestoreService> MakeConnectionService(QBOnline& connection,
                                                      const std::atomic<bool>* cancel = nullptr);

/// A restore's progress: a short line for the user and where it stands.
struct Progress {
    std::string text;
    int done = 0;  ///< items handled (or records compared, while planning)
    int total = 0; ///< 0 when not known yet
};

struct RestoreRequest {
    std::string companyFolder; ///< the folder holding the company's backups
    std::string stamp;         ///< the backup to restore from
    /// Types to restore (CoveredTypes() names); empty: every covered type.
    std::vector<std::string> types;
    /// Only these backup Ids (of `types`, which must then name one type); empty: all.
    std::vector<std::string> ids;
    std::function<void(const Progress&)> progress; ///< may be empty; called on the calling thread
    const std::atomic<bool>* cancel = nullptr;     ///< set by another thread to stop between requests
    /// How long a throttled request waits before it is sent again, and how many times it is sent
    /// before the run stops as throttled (the throttling did not clear). As the backup worker does,
    /// short waits: a write goes again as soon as the service takes requests, and only throttling
    /// that lasts over two minutes (past the per-minute budget) stops the run.
    std::chrono::milliseconds throttleWait{1500};
    int throttleAttempts = 80;
};

enum class Action { Create, Update, Reactivate, CannotRestore };
/// "create", "update", "reactivate", "cannot restore".
std::string ActionName(Action action);

struct PlanItem {
    std::string entity;
    std::string backupId;  ///< the record's Id in the backup
    std::string currentId; ///< its Id in the company now (empty when it is gone)
    std::string label;     ///< name, or document number (or "<type> <Id>" without either)
    Action action = Action::CannotRestore;
    std::string why;      ///< why this action: what differs, what is missing
    bool selected = true; ///< Execute writes only selected items (CannotRestore is never written)
};

/// Why a restore ended before doing everything, or could not start.
enum class Stop {
    None,          ///< not stopped
    Refused,       ///< the backup or the request cannot be used (see the text)
    Cancelled,     ///< the cancel flag was set
    Network,       ///< the service could not be reached
    Authorisation, ///< the service refused the authorisation
    Throttled,     ///< throttling did not clear after the allowed attempts
    Service,       ///< a read the plan or the resumption needs was refused by the service
    Journal,       ///< the journal is damaged or cannot be written
};

struct Plan {
    Stop stop = Stop::None; ///< None when the plan was made
    std::string error;      ///< why not, a sentence for the user
    std::string companyName;
    std::string journalPath;
    std::vector<PlanItem> items; ///< in the order they are written
    int unchanged = 0;           ///< records compared and found the same
    /// Lines for the user about what the plan leaves out (types not restored, a rebuilt source).
    std::vector<std::string> notes;
    /// The engine's working state for Execute (records, references, source folder).
    std::shared_ptr<const void> state;
};

/// Reads the backup and the company's current records and decides what to write. Resolves
/// first any write of an earlier run of the same restore whose outcome the journal lacks.
Plan MakePlan(const RestoreRequest& request, RestoreService& service);

enum class Outcome {
    Done,    ///< written (or found already written by an interrupted run)
    Skipped, ///< not written: not selected, cannot be restored, or a record it refers to was not restored
    Failed,  ///< the service refused it (see the fault)
    NotRun,  ///< the run stopped before it
};
/// "done", "skipped", "failed", "not run".
std::string OutcomeName(Outcome outcome);

struct ItemResult {
    PlanItem item;
    Outcome outcome = Outcome::NotRun;
    std::string newId;     ///< the Id written (a created record's new Id)
    std::string why;       ///< why skipped, or the fault: "6240 Duplicate Name Exists: <detail>"
    std::string faultCode; ///< the fault's code when failed
};

struct RestoreResult {
    Stop stop = Stop::None;
    std::string error; ///< why the run stopped, when it did
    std::vector<ItemResult> items;
    int done = 0;
    int skipped = 0;
    int failed = 0;
    int notRun = 0;
    /// True when every selected item that can be restored was done.
    bool Complete() const { return stop == Stop::None && skipped == 0 && failed == 0 && notRun == 0; }
};

/// Writes the plan's selected items in order, journalling each write. A record that refers to an
/// item that was not done is skipped, never sent with a broken reference.
RestoreResult Execute(const Plan& plan, RestoreService& service, const RestoreRequest& request);

} // namespace tk::restore
