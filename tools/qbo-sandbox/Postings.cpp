// Posting rules: which accounts each transaction debits and credits, read from the record as the
// query pages serve it, so that a client summing its backed-up records gets the reports' figures.

#include "Postings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qbo::detail {
namespace {

// Parses all-digit text into an id. Empty text, or any non-digit, gives 0, which post treats as no
// account. The check stops once id passes 100000000, so the result stays below about 1.0e9.
long Id(const std::string& text)
{
    long id = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || id > 100000000) {
            return 0;
        }
        id = id * 10 + (c - '0');
    }
    return id;
}

// A null node or unparsable text gives 0.
long long Cents(const CapturedNode* node, std::string_view field)
{
    long long cents = 0;
    return node && ParseCents(node->Text(field), cents) ? cents : 0;
}

// A null node gives 0, so chained Find results need no separate check.
long RefId(const CapturedNode* node, std::string_view field)
{
    return node ? Id(node->Text(field)) : 0;
}

// The fields the posting rules read; capturing only these is several times quicker.
bool PostingField(std::string_view field)
{
    static constexpr std::string_view kFields[] = {"TxnDate",
                                                   "PaymentDate",
                                                   "TotalAmt",
                                                   "Balance",
                                                   "DepositToAccountRef",
                                                   "Line",
                                                   "DetailType",
                                                   "Amount",
                                                   "SalesItemLineDetail",
                                                   "ItemRef",
                                                   "TxnTaxDetail",
                                                   "TotalTax",
                                                   "AccountRef",
                                                   "APAccountRef",
                                                   "AccountBasedExpenseLineDetail",
                                                   "ItemBasedExpenseLineDetail",
                                                   "CheckPayment",
                                                   "BankAccountRef",
                                                   "JournalEntryLineDetail",
                                                   "PostingType",
                                                   "DepositLineDetail",
                                                   "ToAccountRef",
                                                   "FromAccountRef",
                                                   "CreditCardAccountRef",
                                                   "PaymentAmount",
                                                   "PaymentAccountRef",
                                                   "IncomeAccountRef",
                                                   "ExpenseAccountRef"};
    return std::find(std::begin(kFields), std::end(kFields), field) != std::end(kFields);
}

// The accounts items post to, read once from the Item records.
struct ItemAccounts {
    // Filled by item index; Of reads item id n at position n-1.
    std::vector<long> income, expense; // by item index

    // Every index up to IndexEnd is read without skipping any, so each item's position stays its
    // index.
    explicit ItemAccounts(const Company& company)
    {
        const int item = EntityIndex("Item");
        for (long i = 0; i < company.IndexEnd(item); ++i) {
            const CapturedNode r = company.Capture(item, i, PostingField);
            income.push_back(RefId(&r, "IncomeAccountRef"));
            expense.push_back(RefId(&r, "ExpenseAccountRef"));
        }
    }
    static long Of(const std::vector<long>& list, long itemId)
    {
        // Ids outside 1..size give 0.
        return itemId >= 1 && itemId <= static_cast<long>(list.size())
                   ? list[static_cast<std::size_t>(itemId - 1)]
                   : 0;
    }
};

// Applies the posting rules to one record at a time, for the entity types listed in m_posting.
class Rules {
public:
    Rules(const Company& company, const ItemAccounts& items) : m_company(company), m_items(items)
    {
        for (const char* name : {"Invoice", "SalesReceipt", "CreditMemo", "RefundReceipt", "Payment", "Bill",
                                 "VendorCredit", "Purchase", "BillPayment", "JournalEntry", "Deposit",
                                 "Transfer", "CreditCardPayment", "TaxPayment"}) {
            m_posting.push_back(EntityIndex(name));
        }
    }

    bool Posts(int entity) const
    {
        return std::find(m_posting.begin(), m_posting.end(), entity) != m_posting.end();
    }

    // The lines of one record on both bases.
    void Of(int entity, long index, std::vector<Posting>& accrual, std::vector<Posting>& cash) const
    {
        if (!Posts(entity)) {
            return;
        }
        // The record is captured once and read for both bases.
        const CapturedNode r = m_company.Capture(entity, index, PostingField);
        Of(r, false, accrual);
        Of(r, true, cash);
    }

private:
    // Debits are positive and credits negative; when a record's amounts balance, its postings sum
    // to zero. The date is PaymentDate for TaxPayment and TxnDate otherwise; a record without a
    // valid date posts nothing.
    void Of(const CapturedNode& r, bool cash, std::vector<Posting>& out) const
    {
        const std::string& type = r.name;
        long day = 0;
        if (!ParseDay(r.Text(type == "TaxPayment" ? "PaymentDate" : "TxnDate"), day)) {
            return;
        }
        // Drops zero amounts and accounts ≤ 0, which is what missing refs give.
        auto post = [&](long account, long long cents) {
            if (account > 0 && cents != 0) {
                out.push_back({account, day, cents});
            }
        };
        const long long total = Cents(&r, "TotalAmt");
        if (type == "Invoice" || type == "SalesReceipt" || type == "CreditMemo" || type == "RefundReceipt") {
            // Sales: the customer's side (A/R, or the account the money went to) against income per
            // line and the sales tax collected. Credit memos and refunds are the reverse.
            const bool reverse = type == "CreditMemo" || type == "RefundReceipt";
            long customerSide = type == "Invoice" || type == "CreditMemo" ? chart::kReceivable
                                                                          : RefId(&r, "DepositToAccountRef");
            // On the cash basis a credit memo posts nothing. An invoice posts only once Balance is
            // 0, as money received into undeposited funds; the Payment itself then posts nothing
            // on this basis.
            if (cash) {
                if (type == "CreditMemo") {
                    return; // its credit stays unapplied: no money moved
                }
                if (type == "Invoice") {
                    if (Cents(&r, "Balance") != 0) {
                        return; // not paid yet
                    }
                    customerSide = chart::kUndepositedFunds;
                }
            }
            const long long sign = reverse ? 1 : -1; // income is a credit
            post(customerSide, -sign * total);
            for (const CapturedNode* line : r.All("Line")) {
                if (line->Text("DetailType") != "SalesItemLineDetail") {
                    continue;
                }
                const long item = RefId(line->Find("SalesItemLineDetail"), "ItemRef");
                post(ItemAccounts::Of(m_items.income, item), sign * Cents(line, "Amount"));
            }
            post(chart::kSalesTaxPayable, sign * Cents(r.Find("TxnTaxDetail"), "TotalTax"));
        } else if (type == "Bill" || type == "VendorCredit" || type == "Purchase") {
            // Purchases: expense per line against A/P, or the bank or card that paid.
            long payingSide = type == "Purchase" ? RefId(&r, "AccountRef") : RefId(&r, "APAccountRef");
            // On the cash basis a bill posts only once fully paid, as paid from checking; a vendor
            // credit posts nothing.
            if (cash && type != "Purchase") {
                if (type == "VendorCredit" || Cents(&r, "Balance") != 0) {
                    return; // an unapplied credit, an unpaid bill
                }
                payingSide = chart::kChecking;
            }
            // A 50.00 bill with one 50.00 expense line: A/P -5000, expense +5000.
            const long long sign = type == "VendorCredit" ? -1 : 1; // expense is a debit
            post(payingSide, -sign * total);
            for (const CapturedNode* line : r.All("Line")) {
                long account = 0;
                if (const CapturedNode* d = line->Find("AccountBasedExpenseLineDetail")) {
                    account = RefId(d, "AccountRef");
                } else if (const CapturedNode* item = line->Find("ItemBasedExpenseLineDetail")) {
                    account = ItemAccounts::Of(m_items.expense, RefId(item, "ItemRef"));
                }
                post(account, sign * Cents(line, "Amount"));
            }
        } else if (type == "Payment") {
            // A Payment posts on the accrual basis only; on the cash basis the paid invoice
            // carries the money side.
            if (!cash) {
                post(RefId(&r, "DepositToAccountRef"), total);
                post(chart::kReceivable, -total);
            }
        } else if (type == "BillPayment") {
            // Likewise a BillPayment posts on the accrual basis only.
            if (!cash) {
                post(chart::kPayable, total);
                post(RefId(r.Find("CheckPayment"), "BankAccountRef"), -total);
            }
        } else if (type == "JournalEntry") {
            // A journal entry posts the same on both bases: Credit lines are negative, any other
            // posting type positive.
            for (const CapturedNode* line : r.All("Line")) {
                const CapturedNode* d = line->Find("JournalEntryLineDetail");
                if (d) {
                    const long long amount = Cents(line, "Amount");
                    post(RefId(d, "AccountRef"), d->Text("PostingType") == "Credit" ? -amount : amount);
                }
            }
        } else if (type == "Deposit") {
            // The deposit account is debited with the total, and each line's account is credited
            // with its amount.
            post(RefId(&r, "DepositToAccountRef"), total);
            for (const CapturedNode* line : r.All("Line")) {
                post(RefId(line->Find("DepositLineDetail"), "AccountRef"), -Cents(line, "Amount"));
            }
        } else if (type == "Transfer") {
            const long long amount = Cents(&r, "Amount");
            post(RefId(&r, "ToAccountRef"), amount);
            post(RefId(&r, "FromAccountRef"), -amount);
        } else if (type == "CreditCardPaymentTxn") {
            const long long amount = Cents(&r, "Amount");
            post(RefId(&r, "CreditCardAccountRef"), amount);
            post(RefId(&r, "BankAccountRef"), -amount);
        } else if (type == "TaxPayment") {
            // A refund has a negative amount: money back from the agency.
            const long long amount = Cents(&r, "PaymentAmount");
            post(chart::kSalesTaxPayable, amount);
            post(RefId(&r, "PaymentAccountRef"), -amount);
        }
    }

    // References only: a Rules must not outlive its company and items. In DerivePostings all three
    // are locals.
    const Company& m_company;
    const ItemAccounts& m_items;
    std::vector<int> m_posting;
};

} // namespace

// Accepts an optional '-', 1 to 15 digits, then optionally '.' with one or two digits, and nothing
// else. "12.5" gives 1250 and "-3.07" gives -307. "12.", "1.234" and "+1" fail. The 15-digit cap
// keeps whole*100 in range.
bool ParseCents(const std::string& text, long long& cents)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    i += negative;
    long long whole = 0;
    const std::size_t digits = i;
    // A 16th digit ends the loop, and the check against text.size() below then rejects the text.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - digits < 15) {
        whole = whole * 10 + (text[i++] - '0');
    }
    if (i == digits) {
        return false;
    }
    long long frac = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && n < 2) {
            frac = frac * 10 + (text[i++] - '0');
            ++n;
        }
        if (n == 0) {
            return false;
        }
        if (n == 1) {
            frac *= 10;
        }
    }
    if (i != text.size()) {
        return false;
    }
    cents = (negative ? -1 : 1) * (whole * 100 + frac);
    return true;
}

// Accepts YYYY-MM-DD only if the date exists in the calendar: "2024-02-29" passes, "2023-02-29"
// fails. The result is the day number from DaysFromCivil.
bool ParseDay(const std::string& text, long& day)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    const long year = std::stol(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const unsigned dayOfMonth = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || dayOfMonth < 1 ||
        dayOfMonth > days[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    day = DaysFromCivil(year, month, dayOfMonth);
    return true;
}

// Turns a day number back into YYYY-MM-DD; 0 gives 1970-01-01. It counts in 400-year eras of
// 146097 days, in years that start on 1 March so that the leap day falls last.
std::string DayText(long z)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year.
    y += m <= 2;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04ld-%02u-%02u", y, m, d);
    return buf;
}

std::string ReportMoney(long long cents)
{
    // The magnitude is negated in unsigned arithmetic, so even the most negative value does not
    // overflow. -1205 gives "-12.05" and 7 gives "0.07".
    const unsigned long long magnitude =
        cents < 0 ? 0ull - static_cast<unsigned long long>(cents) : static_cast<unsigned long long>(cents);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return buf;
}

// Appends to both vectors without clearing them, visiting each existing record of each posting
// entity.
void DerivePostings(const Company& company, std::vector<Posting>& accrual, std::vector<Posting>& cash)
{
    const ItemAccounts items(company);
    const Rules rules(company, items);
    for (int entity = 0; entity < kEntityCount; ++entity) {
        // Posts is in the loop condition, so entities that do not post skip their indexes
        // entirely.
        for (long i = 0; rules.Posts(entity) && i < company.IndexEnd(entity); ++i) {
            if (company.Exists(entity, i)) {
                rules.Of(entity, i, accrual, cash);
            }
        }
    }
}

// For each account, builds prefix sums over the dense day range starting at m_first. Slot k holds
// the total of days before m_first+k, and slot 0 is always zero. Each account takes m_days+1
// entries.
Ledger::Ledger(const std::vector<Posting>& all)
{
    if (all.empty()) {
        return;
    }
    const auto [low, high] = std::minmax_element(
        all.begin(), all.end(), [](const Posting& a, const Posting& b) { return a.day < b.day; });
    m_first = low->day;
    m_days = high->day - low->day + 1;
    for (const Posting& p : all) {
        Sums& s = m_accounts[p.account];
        if (s.net.empty()) {
            s.net.assign(static_cast<std::size_t>(m_days) + 1, 0);
            s.lines.assign(static_cast<std::size_t>(m_days) + 1, 0);
        }
        // The +1 leaves slot 0 empty for the running sums below.
        s.net[static_cast<std::size_t>(p.day - m_first) + 1] += p.cents;
        s.lines[static_cast<std::size_t>(p.day - m_first) + 1] += 1;
    }
    // Running sums turn each day's amount into the total of all earlier days.
    for (auto& [account, s] : m_accounts) {
        for (std::size_t i = 1; i < s.net.size(); ++i) {
            s.net[i] += s.net[i - 1];
            s.lines[i] += s.lines[i - 1];
        }
    }
}

// m_first 100 and m_days 5: Slot(98) is 0, Slot(103) is 3 and Slot(200) is 5, so days outside the
// range add nothing.
std::size_t Ledger::Slot(long day) const
{
    // Prefix index of the sums of the days before `day`.
    return static_cast<std::size_t>(std::clamp(day - m_first, 0L, m_days));
}

// Sum over from..to inclusive. With m_first 100, from 101 and to 102 gives net[3]-net[1], which is
// days 101 and 102.
long long Ledger::Net(long account, long from, long to) const
{
    const auto it = m_accounts.find(account);
    if (it == m_accounts.end() || from > to) {
        return 0;
    }
    return it->second.net[Slot(to + 1)] - it->second.net[Slot(from)];
}

// Counts postings over from..to inclusive, the same way Net sums them.
long Ledger::Lines(long account, long from, long to) const
{
    const auto it = m_accounts.find(account);
    if (it == m_accounts.end() || from > to) {
        return 0;
    }
    return it->second.lines[Slot(to + 1)] - it->second.lines[Slot(from)];
}

std::vector<long> Ledger::Accounts() const
{
    std::vector<long> out;
    for (const auto& [account, s] : m_accounts) {
        out.push_back(account);
    }
    return out;
}

} // namespace qbo::detail
