#pragma once
// The sandbox's company: record counts per entity type, which name-list records are inactive, the
// attachments and their files, and records generated on demand from (seed, entity, index), so that
// memory does not depend on the company's size. Also the answer documents (query pages, counts,
// CompanyInfo, Preferences, exchange rates, faults) in Intuit's XML and JSON shapes.

#include "AttachmentFiles.h"
#include "QboSandbox.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
};

class Company {
public:
    explicit Company(const SandboxOptions& options);

    /// Every record of the type, active and inactive (ExchangeRate: rates of one day).
    long Count(int entity) const { return m_counts[static_cast<std::size_t>(entity)]; }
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

private:
    std::uint64_t m_seed;
    CompanySize m_size;
    bool m_multicurrency;
    std::vector<long> m_counts;
    std::vector<std::vector<long>> m_inactive; // per entity, sorted indexes
    std::vector<long long> m_extraSizes;       // extra attachments after the generated ones
};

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
