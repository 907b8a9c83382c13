#pragma once
// The sandbox's company: record counts per entity type, which name-list records are inactive, the
// attachments and their files, and records generated on demand from (seed, entity, index), so that
// memory does not depend on the company's size. Also the answer documents (query pages, counts,
// CompanyInfo, Preferences, exchange rates, CDC answers, faults) in Intuit's XML and JSON shapes.
//
// Days of activity (Activity.cpp) change the company after it was generated: they keep only what
// changed, record by record (an overlay), and the generators read it, so that a changed record is
// still produced on demand and memory grows with the changes, not with the company.

#include "AttachmentFiles.h"
#include "QboSandbox.h"
#include "WriteBody.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbo::detail {

/// Index of an entity in the backup order: 0 CompanyInfo, 1 Customer ... 31 Attachable, then
/// 32 CreditCardPayment ... 37 ExchangeRate.
inline constexpr int kEntityCount = 38;
const std::vector<std::string>& AllEntities();
/// Case-insensitive lookup of an entity name; -1 if unknown.
int EntityIndex(std::string_view name);
/// Key and element of the entity's records in a QueryResponse (CreditCardPayment:
/// "CreditCardPaymentTxn"; otherwise the entity's name).
const std::string& ResponseName(int entity);

/// The chart of accounts that transactions post to: the first records of Account, by Id. A company
/// has at least kChartSize accounts; the ones after them repeat the common account types.
namespace chart {
inline constexpr long kChecking = 1, kSavings = 2, kUndepositedFunds = 3, kReceivable = 4, kInventory = 5,
                      kTruck = 6, kPayable = 7, kVisa = 8, kSalesTaxPayable = 9, kOpeningBalanceEquity = 10,
                      kRetainedEarnings = 11, kSalesIncome = 12, kBillableExpenseIncome = 13,
                      kServicesIncome = 14, kCostOfGoodsSold = 15, kJobExpenses = 16;
inline constexpr long kChartSize = 16;
} // namespace chart

/// An Account record's name and kind, as the Account query answers them.
struct AccountInfo {
    long id = 0;
    std::string name;           ///< includes " (deleted)" when the web UI renamed it
    std::string accountType;    ///< "Bank", "Accounts Receivable", ..., "Expense"
    std::string classification; ///< Asset, Liability, Equity, Revenue, Expense
};

/// The values of one record as the query pages serve them, as a tree: aggregates and list items
/// are children named after their element; references keep their value and a child "name".
/// Money is the text of the XML answer ("1031.46").
struct CapturedNode {
    std::string name;
    std::string value;
    std::vector<CapturedNode> children;

    /// The first child of that name, or nullptr.
    const CapturedNode* Find(std::string_view child) const;
    /// Value of the first child of that name; empty when absent.
    std::string Text(std::string_view child) const;
    /// Every child of that name, in order (the items of a list).
    std::vector<const CapturedNode*> All(std::string_view child) const;
};

/// Which records of a type a query asks for.
enum class ActiveFilter {
    Default,      ///< no Active condition: name lists answer their active records, others all
    ActiveOnly,   ///< Active = true
    InactiveOnly, ///< Active = false
    All,          ///< Active in (true, false)
};

/// What an answer needs from the server besides the company.
struct AnswerContext {
    std::string companyName;
    std::string time; ///< the answer's "time"
    /// A fresh file-host address of an attachment (TempDownloadUri); may be empty for none.
    std::function<std::string(const std::string& id)> fileUrl;
    std::string realm;
};

/// One Attachable record as the company holds it.
struct AttachmentSpec {
    long index = -1;
    std::string id;
    bool hasFile = false;
    std::string fileName;
    FileType type = FileType::Pdf;
    long long size = 0;
    std::string note; ///< empty: none
    std::string category;
    /// An uploaded file: its bytes and the content type it came with (`type` does not apply).
    std::shared_ptr<const std::string> bytes;
    std::string uploadedType;

    std::string ContentType() const { return bytes ? uploadedType : std::string(ContentTypeOf(type)); }
};

/// A record as a client or a staged accident last wrote it: it is then served from these values,
/// not generated. The body holds the record's fields in the order written, without Id, SyncToken
/// and MetaData, with read-only fields as the company computed them.
struct WrittenRecord {
    BodyNode body;
    long syncToken = 0;     ///< SyncToken as written
    int editsAtWrite = 0;   ///< RecordChange::edits then; later days of activity add to the SyncToken
    std::string createTime; ///< MetaData.CreateTime as the record had it
    /// Attachable: an uploaded file, or the generated file of a generated record kept.
    std::shared_ptr<const std::string> file;
    std::string fileType;
    bool keepsGeneratedFile = false;
};

/// What days of activity did to one record. Times are seconds since 1970 (UTC).
struct RecordChange {
    int edits = 0;         ///< SyncToken is the generated one plus this
    long long created = 0; ///< 0: generated with the company
    long long updated = 0; ///< the last change: creation, edit, deactivation or deletion
    bool deleted = false;  ///< gone from queries, counts, reports and downloads
    bool deactivated = false;
    /// A deactivation that change data capture reports as a "Deleted" stub (every second one).
    bool deletedStub = false;
    /// Made active again by a write, although generated inactive.
    bool reactivated = false;
    /// The record's values when a write set them; nullptr: generated.
    std::shared_ptr<const WrittenRecord> written;
};

/// What became of a write through the Accounting API: done, or refused with a fault.
struct WriteOutcome {
    bool ok = false;
    int status = 400;
    std::string type = "ValidationFault";
    std::string code, message, detail, element;
    long index = -1; ///< the record written
    std::string id;  ///< its Id (a deletion: the Id deleted)
};

enum class WriteKind { Create, Update, Delete };

/// One object of a CDC answer, in answer order.
struct ChangedRecord {
    long index = 0;
    const RecordChange* change = nullptr;
    bool stub = false; ///< written as a "Deleted" stub
};

class Company {
public:
    explicit Company(const SandboxOptions& options);

    /// Every record of the type, active and inactive (ExchangeRate: rates of one day), without the
    /// deleted ones.
    long Count(int entity) const;
    /// Records generated with the company: references and dates of generated records follow these,
    /// so records added later do not move them.
    long BaseCount(int entity) const { return m_counts[static_cast<std::size_t>(entity)]; }
    /// One past the last record index ever used: generated records, then the added ones.
    long IndexEnd(int entity) const;
    /// The record exists (in range and not deleted).
    bool Exists(int entity, long index) const;
    /// What days of activity did to the record; nullptr when nothing.
    const RecordChange* ChangeOf(int entity, long index) const;
    /// Records carry an Active field, so an Active condition applies to the type.
    static bool HasActiveField(int entity);
    /// A name list: inactive records are left out unless a query asks for them.
    static bool IsNameList(int entity);
    bool IsInactive(int entity, long index) const;
    /// An inactive record the web UI renamed "<name> (deleted)".
    bool IsRenamed(int entity, long index) const;
    /// Records a query with this filter pages through.
    long CountMatching(int entity, ActiveFilter filter) const;
    bool Multicurrency() const { return m_multicurrency; }
    /// Codes of the company's currencies other than the home currency (USD), in record order.
    std::vector<std::string> ForeignCurrencies() const;

    /// Query answer for the matching records [start, start + max) in Id order (start 1-based).
    /// Single-record entities (CompanyInfo, Preferences) ignore the paging and answer their record.
    std::string QueryPage(bool json, int entity, ActiveFilter filter, long start, long max,
                          const AnswerContext& context) const;
    /// The records with these Ids that a query with `filter` takes, as indexes in Id order without
    /// repeats: deleted records and Ids the type never had (or not written as the records write
    /// them, such as "05") match none. CompanyInfo and Preferences have the one record "1".
    std::vector<long> IndexesOfIds(int entity, const std::vector<std::string>& ids,
                                   ActiveFilter filter) const;
    /// Query answer for the records `indexes` (from IndexesOfIds) [start, start + max), paged as
    /// QueryPage pages.
    std::string QueryPage(bool json, int entity, const std::vector<long>& indexes, long start, long max,
                          const AnswerContext& context) const;
    /// ExchangeRate answer: the rates of `date` (YYYY-MM-DD) for `sources` (empty: every foreign
    /// currency), paged like QueryPage; `count` answers totalCount only.
    std::string ExchangeRates(bool json, const std::string& date, const std::vector<std::string>& sources,
                              bool count, long start, long max, const std::string& time) const;
    std::string CountAnswer(bool json, long total, const std::string& time) const;
    std::string CompanyInfo(bool json, const std::string& companyName, const std::string& time) const;
    std::string Preferences(bool json, const std::string& time) const;

    /// Attachable record by index (0-based, Id order), and by Id (nullopt-like: index -1).
    AttachmentSpec Attachment(long index) const;
    AttachmentSpec AttachmentById(const std::string& id) const;
    /// The file of a file-backed attachment.
    FileStream OpenFile(const AttachmentSpec& spec) const;

    /// Account record by index (0-based, Id order).
    AccountInfo AccountAt(long index) const;
    /// The record exactly as a query page would write it, captured as values (no answer context:
    /// Attachables lack their addresses). RecurringTransaction captures the wrapped template.
    /// `keep`, when given, names the fields worth capturing: others, with what they hold, are
    /// left out (references then keep no display name), which is much quicker.
    CapturedNode Capture(int entity, long index, bool (*keep)(std::string_view field) = nullptr) const;

    // ---- writes (Writes.cpp) -------------------------------------------------------------------

    /// Types a client may create and update: the name lists other than TaxCode, TaxRate and
    /// Budget, the transactions a restore recreates, and Attachable.
    static bool Writable(int entity);
    /// Types a client may delete: the writable ones that are not name lists.
    static bool Deletable(int entity);
    /// Applies a create, update (full, or sparse when the body says so) or delete at `when`
    /// (seconds since 1970), after the checks a real company makes; nothing changes on a refusal.
    /// `file` and `fileType`: the uploaded file of an Attachable create.
    WriteOutcome Write(int entity, WriteKind kind, const BodyNode& body, long long when,
                       std::shared_ptr<const std::string> file = {}, const std::string& fileType = {});
    /// Index of the existing record with that Id (as the records write it); -1 when none.
    long IndexOfId(int entity, std::string_view id) const;
    std::string IdOf(int entity, long index) const;
    /// The record's fields as the answers write them, without Id, SyncToken and MetaData; also its
    /// MetaData.CreateTime and SyncToken.
    BodyNode CurrentBody(int entity, long index, std::string& createTime, long& syncToken) const;
    /// `{"Invoice":{...},"time":...}` or its XML: the record as it is now.
    std::string RecordAnswer(bool json, int entity, long index, const AnswerContext& context) const;
    /// The answer of a deletion: a "Deleted" object of the Id.
    std::string DeletedAnswer(bool json, int entity, const std::string& id, const std::string& time) const;
    /// The answer of an upload: an AttachableResponse with each Attachable.
    std::string UploadAnswer(bool json, const std::vector<long>& indexes, const AnswerContext& context) const;

    /// Accidents staged as the web UI would make them, at `when`: a deletion (a name-list record is
    /// made inactive instead, as the web UI does), a visible edit, a deactivation. False when the
    /// record does not exist (or, for a deactivation, is no name-list record or is inactive).
    bool StageDelete(int entity, long index, long long when);
    bool StageEdit(int entity, long index, long long when);
    bool StageDeactivate(int entity, long index, long long when);

    // ---- days of activity (Activity.cpp) ----------------------------------------------------

    /// Changes a day of activity makes when none is asked for: 8 (Tiny), 40 (Small), 120 (Demo),
    /// 300 (Large).
    static long DefaultChangesPerDay(CompanySize size);
    long DefaultChangesPerDay() const { return DefaultChangesPerDay(m_size); }
    /// Most changes one day may make (they get distinct seconds of the day).
    static constexpr long kMaxChangesPerDay = 20000;
    /// Applies the next day of activity, `changes` changes (clamped to 1..kMaxChangesPerDay)
    /// derived from the seed and the day's number alone, at times spread over the 24 hours that
    /// start at `dayStart` (seconds since 1970) in the order they are made.
    void ApplyDay(long long dayStart, long changes);
    /// Days of activity applied so far.
    long Days() const { return m_days; }
    /// Records of the type that changed at or after `sinceMs` (milliseconds since 1970), in CDC
    /// order: the others by last-updated time, then the Deleted stubs by last-updated time.
    std::vector<ChangedRecord> ChangedSince(int entity, long long sinceMs) const;
    /// The CDC answer for `entities` (distinct, in the order asked): the records of each type that
    /// changed at or after `sinceMs`, whole, or as Deleted stubs (domain, status, Id and
    /// MetaData.LastUpdatedTime); at most `cap` objects in all, the rest left out without a word.
    /// JSON has one element per type with changes (`[{}]` for none); XML one QueryResponse per
    /// type asked, empty for a type without changes.
    std::string CdcAnswer(bool json, const std::vector<int>& entities, long long sinceMs, long cap,
                          const AnswerContext& context) const;

private:
    // Sorted indexes a filter leaves out (or, for InactiveOnly, takes), and how many match.
    struct Selection {
        bool inclusive = false;
        std::vector<long> indexes;
        long total = 0;
    };
    Selection Select(int entity, ActiveFilter filter) const;
    // The Attachable as generated (or added by a day of activity), before any write.
    AttachmentSpec GeneratedAttachment(long index) const;
    // A record of the type that exists (and is active, if asked) at or after index `keep`, chosen
    // by `roll`; -1 when a few tries find none.
    long PickLive(int entity, std::uint64_t roll, bool activeOnly, long keep) const;
    // Notes a change of a record at `when`: `edits` more SyncTokens, deleted, made inactive.
    void Touch(int entity, long index, long long when, int edits, bool deleted, bool deactivated);
    // Writes.cpp: keeps the record's new values (a new record when `index` is IndexEnd()).
    void Store(int entity, long index, WrittenRecord record, long long when, bool active);
    // The checks of a create or update of `body` (the record's complete new values) as `index`
    // (-1: a new record); false with the fault in `out`.
    bool Validate(int entity, long index, const BodyNode& body, WriteOutcome& out) const;
    std::string NameOf(int entity, long index) const;
    std::string CustomerOf(int entity, long index, const char* ref) const;

    std::uint64_t m_seed;
    CompanySize m_size;
    bool m_multicurrency;
    std::vector<long> m_counts;
    std::vector<std::vector<long>> m_inactive; // per entity, sorted indexes
    std::vector<long long> m_extraSizes;       // extra attachments after the generated ones
    // The overlay of days of activity.
    std::vector<std::map<long, RecordChange>> m_changes;   // per entity, by index
    std::vector<long> m_added, m_deleted, m_deactivated;   // per entity
    std::vector<std::pair<int, long>> m_addLog, m_editLog; // (entity, index) added / edited, in order
    long m_deactivations = 0;
    long m_days = 0;
};

/// The time as records write it in MetaData: "2026-03-14T09:26:53-07:00", US Pacific time.
std::string StampText(long long epochSeconds);
/// US Pacific offset in hours (-8 or -7) of a UTC instant.
int PacificOffsetHours(long long utcSeconds);

/// "2015-07-24T10:48:27.082-07:00": the time as Intuit writes it, in US Pacific time.
std::string IntuitTime(std::chrono::system_clock::time_point when);

/// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long DaysFromCivil(long y, unsigned m, unsigned d);

/// Fault documents. `type` is the fault type ("ValidationFault", ...).
std::string FaultXml(const std::string& type, const std::string& code, const std::string& message,
                     const std::string& detail, const std::string& time);
std::string FaultJson(const std::string& type, const std::string& code, const std::string& message,
                      const std::string& detail, const std::string& time);
std::string ThrottleFaultXml(const std::string& time);
std::string AuthenticationFaultXml(const std::string& time);

void AppendJsonEscaped(std::string& out, std::string_view text);
void AppendXmlEscaped(std::string& out, std::string_view text);
std::string HtmlEscape(std::string_view text);

} // namespace qbo::detail
