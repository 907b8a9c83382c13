// Days of activity: what a day in the life of the company changes (new transactions, edits,
// deletions, name-list records added, edited and made inactive, attachments added), derived from
// the seed and the day's number only, and kept as an overlay on the generated records. Also the
// records change data capture reports.

#include "Company.h"

#include <algorithm>
#include <array>

namespace qbo::detail {
namespace {

// A small deterministic stream of numbers of one day.
class DayRng {
public:
    DayRng(std::uint64_t seed, long day)
        : m_state(seed * 0x100000001B3ull ^ 0xDA7AC71F17ull ^ (static_cast<std::uint64_t>(day) << 20))
    {
        Next();
    }
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    long Below(long n) { return n <= 0 ? 0 : static_cast<long>(Next() % static_cast<std::uint64_t>(n)); }
    template <std::size_t N> int Pick(const std::array<const char*, N>& names)
    {
        return EntityIndex(names[static_cast<std::size_t>(Below(static_cast<long>(N)))]);
    }

private:
    std::uint64_t m_state;
};

// Repeated names weigh more.
constexpr std::array<const char*, 17> kNewTransactions = {
    "Invoice", "Invoice",     "Invoice",    "Payment",  "Payment",      "Bill",
    "Bill",    "BillPayment", "Purchase",   "Purchase", "SalesReceipt", "JournalEntry",
    "Deposit", "Estimate",    "CreditMemo", "Transfer", "TimeActivity"};
constexpr std::array<const char*, 11> kEditedTransactions = {
    "Invoice", "Invoice", "Bill",       "Purchase",     "Estimate",     "SalesReceipt",
    "Payment", "Deposit", "CreditMemo", "JournalEntry", "PurchaseOrder"};
// Transactions nothing refers to: deleting them leaves no reference dangling (payments refer to
// invoices and bills, invoices to estimates, attachments to invoices).
constexpr std::array<const char*, 12> kDeletable = {
    "Purchase",     "SalesReceipt",  "JournalEntry", "Deposit", "CreditMemo",  "RefundReceipt",
    "VendorCredit", "PurchaseOrder", "Transfer",     "Payment", "BillPayment", "CreditCardPayment"};
// Records a day added are referred to by nothing, whatever their type.
constexpr std::array<const char*, 9> kAddedDeletable = {"Invoice",      "Bill",     "Estimate",
                                                        "SalesReceipt", "Purchase", "JournalEntry",
                                                        "Payment",      "Deposit",  "CreditMemo"};
constexpr std::array<const char*, 7> kNewNames = {"Customer", "Customer",   "Vendor",  "Item",
                                                  "Class",    "Department", "Employee"};
constexpr std::array<const char*, 10> kEditedNames = {"Customer", "Customer",     "Vendor", "Item",
                                                      "Employee", "Account",      "Class",  "Department",
                                                      "Term",     "PaymentMethod"};
constexpr std::array<const char*, 9> kDeactivated = {
    "Customer", "Vendor", "Item", "Class", "Department", "Employee", "Account", "Term", "PaymentMethod"};

} // namespace

long Company::DefaultChangesPerDay(CompanySize size)
{
    switch (size) {
    case CompanySize::Tiny:
        return 8;
    case CompanySize::Small:
        return 40;
    case CompanySize::Demo:
        return 120;
    case CompanySize::Large:
        return 300;
    }
    return 40;
}

long Company::PickLive(int entity, std::uint64_t roll, bool activeOnly, long keep) const
{
    const long n = IndexEnd(entity);
    if (entity < 0 || n <= keep) {
        return -1;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long i = keep + static_cast<long>((roll + static_cast<std::uint64_t>(attempt) * 0x9E3779B1ull) %
                                                static_cast<std::uint64_t>(n - keep));
        if (Exists(entity, i) && (!activeOnly || !IsInactive(entity, i))) {
            return i;
        }
    }
    return -1;
}

void Company::Touch(int entity, long index, long long when, int edits, bool deleted, bool deactivated)
{
    const auto e = static_cast<std::size_t>(entity);
    RecordChange& c = m_changes[e][index];
    c.updated = when;
    c.edits += edits;
    if (deleted && !c.deleted) {
        c.deleted = true;
        ++m_deleted[e];
    }
    if (deactivated && !c.deactivated) {
        c.deactivated = true;
        ++m_deactivated[e];
        c.deletedStub = ++m_deactivations % 2 == 0;
    }
}

void Company::ApplyDay(long long dayStart, long changes)
{
    changes = std::clamp(changes, 1L, kMaxChangesPerDay);
    ++m_days;
    DayRng rng(m_seed, m_days);
    const int attachable = EntityIndex("Attachable"), account = EntityIndex("Account");
    auto add = [&](int entity, long long when) {
        if (entity < 0) {
            return;
        }
        const long index = IndexEnd(entity);
        ++m_added[static_cast<std::size_t>(entity)];
        RecordChange& c = m_changes[static_cast<std::size_t>(entity)][index];
        c.created = when;
        c.updated = when;
        m_addLog.emplace_back(entity, index);
    };
    auto edit = [&](int entity, long index, long long when) {
        if (entity >= 0 && index >= 0) {
            Touch(entity, index, when, 1, false, false);
            m_editLog.emplace_back(entity, index);
        }
    };
    for (long n = 0; n < changes; ++n) {
        // Distinct seconds in the order the changes are made, none at the day's first second.
        const long long when = dayStart + 1 + n * 86398 / changes;
        const long kind = rng.Below(100);
        const std::uint64_t roll = rng.Next();
        if (kind < 28) {
            add(rng.Pick(kNewTransactions), when);
        } else if (kind < 50) {
            // A quarter of the edits change a record edited before, as people correct their work.
            if (rng.Below(4) == 0 && !m_editLog.empty()) {
                const std::size_t recent = std::min<std::size_t>(m_editLog.size(), 50);
                const auto [entity, index] =
                    m_editLog[m_editLog.size() - 1 - static_cast<std::size_t>(roll % recent)];
                if (Exists(entity, index) && !IsInactive(entity, index)) {
                    edit(entity, index, when);
                    continue;
                }
            }
            const int entity = rng.Pick(kEditedTransactions);
            edit(entity, PickLive(entity, roll, false, 0), when);
        } else if (kind < 58) {
            // A third of the deletions take back a record added on a day of activity.
            if (rng.Below(3) == 0) {
                const int wanted = rng.Pick(kAddedDeletable);
                for (auto it = m_addLog.rbegin(); it != m_addLog.rend(); ++it) {
                    if (it->first == wanted && Exists(it->first, it->second)) {
                        Touch(it->first, it->second, when, 0, true, false);
                        break;
                    }
                }
                continue;
            }
            const int entity = rng.Pick(kDeletable);
            const long index = PickLive(entity, roll, false, 0);
            if (index >= 0) {
                Touch(entity, index, when, 0, true, false);
            }
        } else if (kind < 68) {
            add(rng.Pick(kNewNames), when);
        } else if (kind < 82) {
            const int entity = rng.Pick(kEditedNames);
            edit(entity, PickLive(entity, roll, true, 0), when);
        } else if (kind < 88) {
            // Never the first records of a list (TaxCode's TAX and NON, ...) nor an account of the
            // chart that transactions post to.
            const int entity = rng.Pick(kDeactivated);
            const long index = PickLive(entity, roll, true, entity == account ? 16 : 2);
            if (index >= 0) {
                Touch(entity, index, when, 1, false, true);
            }
        } else if (kind < 96) {
            add(attachable, when);
        } else {
            edit(attachable, PickLive(attachable, roll, false, 0), when);
        }
    }
}

std::vector<ChangedRecord> Company::ChangedSince(int entity, long long sinceMs) const
{
    std::vector<ChangedRecord> whole, stubs;
    for (const auto& [index, c] : m_changes[static_cast<std::size_t>(entity)]) {
        if (c.updated * 1000 < sinceMs) {
            continue;
        }
        const bool stub = c.deleted || (c.deactivated && c.deletedStub);
        (stub ? stubs : whole).push_back({index, &c, stub});
    }
    auto byTime = [](const ChangedRecord& a, const ChangedRecord& b) {
        return a.change->updated != b.change->updated ? a.change->updated < b.change->updated
                                                      : a.index < b.index;
    };
    std::sort(whole.begin(), whole.end(), byTime);
    std::sort(stubs.begin(), stubs.end(), byTime);
    whole.insert(whole.end(), stubs.begin(), stubs.end());
    return whole;
}

} // namespace qbo::detail
