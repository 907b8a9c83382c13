#pragma once
// The sandbox's books: the journal lines (double entry) that its generated transactions post,
// derived from the very values the query pages serve for each record, and their sums per account
// and day, from which the report service answers. Owns the posting rules of every transaction
// type, for the accrual and the cash basis.

#include "Company.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace qbo::detail {

/// One journal line: a debit (cents > 0) or a credit (cents < 0) to an account (by Id) on a day
/// (days since 1970-01-01).
struct Posting {
    long account = 0;
    long day = 0;
    long long cents = 0;
};

/// The lines every transaction of the company posts, on the accrual and on the cash basis, in
/// entity and Id order. Each transaction's lines sum to zero. Estimates, purchase orders, time
/// activities, recurring templates and the name lists post nothing. The cash basis is
/// approximated: documents post only once settled (a paid invoice as money received, a paid bill
/// as money paid); open ones, credit memos, vendor credits and the payments that settle documents
/// post nothing.
void DerivePostings(const Company& company, std::vector<Posting>& accrual, std::vector<Posting>& cash);

/// "1031.46" or "-12.5" in cents; false when the text is not such an amount.
bool ParseCents(const std::string& text, long long& cents);
/// Days since 1970-01-01 of a valid "YYYY-MM-DD"; false when it is not a valid date.
bool ParseDay(const std::string& text, long& day);
std::string DayText(long day);
/// "-1234.50": cents as a report writes money.
std::string ReportMoney(long long cents);

/// The sums of postings per account and day. Reading is thread-safe.
class Ledger {
public:
    static constexpr long kBeforeAll = std::numeric_limits<long>::min() / 2;

    explicit Ledger(const std::vector<Posting>& postings);

    /// Debits minus credits of an account over the days [from, to].
    long long Net(long account, long from, long to) const;
    /// Postings to the account over the days [from, to].
    long Lines(long account, long from, long to) const;
    /// Accounts that have postings, by Id.
    std::vector<long> Accounts() const;

private:
    struct Sums {
        std::vector<long long> net; // prefix sums: net[i] = days before m_first + i
        std::vector<long> lines;
    };
    std::size_t Slot(long day) const;
    long m_first = 0;
    long m_days = 0;
    std::map<long, Sums> m_accounts;
};

} // namespace qbo::detail
