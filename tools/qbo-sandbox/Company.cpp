/*
 * Generates a synthetic accounting company from a seed and serves it as XML or JSON answers: paged
 * queries, queries by Id, change data capture, single records, deletions, uploads, exchange rates
 * and faults. Every record is computed on demand from the company seed, its entity and its index,
 * so a page needs no stored data. Company layers per-entity changes over that (edits, deletions,
 * activation and written bodies), and Record() serves a written body in place of generation.
 * Generators describe each record once through the Emitter interface, whose JSON, XML and capture
 * implementations turn the same calls into text or a tree of values.
 */
#include "Company.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qbo::detail {
namespace {

// Each name's position is the entity index used everywhere. The Entity enum, the Counts preset
// columns and the per-entity vectors m_counts, m_changes and m_inactive all follow this order.
// EntityIndex searches this list, and ResponseName reads it for every entity except
// CreditCardPayment.
const std::vector<std::string> kEntities = {"CompanyInfo",
                                            "Customer",
                                            "Vendor",
                                            "Employee",
                                            "Invoice",
                                            "Purchase",
                                            "Bill",
                                            "BillPayment",
                                            "CreditMemo",
                                            "Deposit",
                                            "Estimate",
                                            "JournalEntry",
                                            "Payment",
                                            "PurchaseOrder",
                                            "RefundReceipt",
                                            "SalesReceipt",
                                            "TimeActivity",
                                            "Transfer",
                                            "VendorCredit",
                                            "Account",
                                            "Budget",
                                            "Class",
                                            "CompanyCurrency",
                                            "Department",
                                            "Item",
                                            "PaymentMethod",
                                            "TaxAgency",
                                            "TaxCode",
                                            "TaxRate",
                                            "Term",
                                            "Preferences",
                                            "Attachable",
                                            "CreditCardPayment",
                                            "RecurringTransaction",
                                            "CustomerType",
                                            "TaxPayment",
                                            "ReimburseCharge",
                                            "ExchangeRate"};

// The enumerators mirror kEntities one for one, so eInvoice is 4 and kEntities[4] is "Invoice".
// Changing either list alone misnames records and shifts every preset column.
enum Entity {
    eCompanyInfo,
    eCustomer,
    eVendor,
    eEmployee,
    eInvoice,
    ePurchase,
    eBill,
    eBillPayment,
    eCreditMemo,
    eDeposit,
    eEstimate,
    eJournalEntry,
    ePayment,
    ePurchaseOrder,
    eRefundReceipt,
    eSalesReceipt,
    eTimeActivity,
    eTransfer,
    eVendorCredit,
    eAccount,
    eBudget,
    eClass,
    eCompanyCurrency,
    eDepartment,
    eItem,
    ePaymentMethod,
    eTaxAgency,
    eTaxCode,
    eTaxRate,
    eTerm,
    ePreferences,
    eAttachable,
    eCreditCardPayment,
    eRecurringTransaction,
    eCustomerType,
    eTaxPayment,
    eReimburseCharge,
    eExchangeRate
};

// Record counts of the presets, in entity order (CompanyInfo and Preferences are always 1).
// CompanyCurrency counts apply to multicurrency companies only; ExchangeRate follows from them.
using Counts = std::array<long, kEntityCount>;
// clang-format off
constexpr Counts kTiny  = {1, 5, 3, 2, 6, 3, 3, 2, 2, 2, 2, 3, 3, 2, 1, 2, 2, 1, 1, 18, 0, 2, 0, 2, 4, 3, 1, 3, 2, 3, 1, 4,
                           2, 3, 2, 1, 1, 0};
// Columns follow entity order: a Small company has 1000 customers (second column) and 1203
// invoices (fifth). The CompanyCurrency column counts only when the company is multicurrency, and
// the constructor always replaces the ExchangeRate column.
constexpr Counts kSmall = {1, 1000, 40, 12, 1203, 60, 45, 30, 15, 20, 25, 80, 90, 12, 6, 35, 18, 9, 7, 60, 2, 6, 3,
                           5, 50, 6, 2, 6, 5, 5, 1, 16, 8, 12, 4, 3, 3, 0};
constexpr Counts kDemo  = {1, 2000, 250, 40, 4321, 600, 500, 350, 120, 150, 200, 1500, 1800, 90, 40, 700, 300,
                           80, 50, 120, 3, 12, 3, 8, 250, 8, 3, 10, 8, 6, 1, 150, 25, 24, 5, 4, 4, 0};
constexpr Counts kLarge = {1, 10000, 250, 40, 120000, 600, 500, 350, 120, 150, 200, 30000, 1800, 90, 40, 700, 300,
                           80, 50, 120, 3, 12, 3, 8, 250, 8, 3, 10, 8, 6, 1, 150, 120, 60, 6, 12, 10, 0};
// clang-format on

constexpr std::array<const char*, 10> kCurrencyCodes = {"EUR", "GBP", "CAD", "JPY", "AUD",
                                                        "CHF", "MXN", "INR", "SEK", "NZD"};
// The code, name and rate arrays are read at the same position. A company with n currencies uses
// the first n codes, so a three-currency company has EUR, GBP and CAD.
constexpr std::array<const char*, 10> kCurrencyNames = {
    "Euro",        "British Pound Sterling", "Canadian Dollar", "Japanese Yen",  "Australian Dollar",
    "Swiss Franc", "Mexican Peso",           "Indian Rupee",    "Swedish Krona", "New Zealand Dollar"};
// US dollars per unit, times 10 000, around which the rates of a day vary.
constexpr std::array<long, 10> kCurrencyRates = {10850, 12700, 7350, 67, 6600, 11300, 590, 120, 960, 6050};

// Attachable Ids are long numbers, as Intuit's are.
constexpr long long kAttachableIdBase = 5000000000LL;

// ---------------------------------------------------------------------------------------------
// Deterministic numbers: every record draws from its own generator, seeded from the company
// seed, the entity and the record index, so any page can be produced without the others.

std::uint64_t SplitMix(std::uint64_t& state)
{
    // Adds a fixed increment to the state and scrambles the result with shifts and
    // multiplications. The same starting state, zero included, always yields the same sequence of
    // 64-bit values.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// MinimumFileSize() builds a small file to measure it: keep the results.
long long MinimumSize(FileType type)
{
    // A function-local static: the five sizes are measured once, on the first call, and only read
    // afterwards. The array is indexed by the FileType value, so its order must stay Pdf, Jpeg,
    // Png, Csv, Xlsx.
    static const std::array<long long, 5> sizes = {
        MinimumFileSize(FileType::Pdf), MinimumFileSize(FileType::Jpeg), MinimumFileSize(FileType::Png),
        MinimumFileSize(FileType::Csv), MinimumFileSize(FileType::Xlsx)};
    return sizes[static_cast<std::size_t>(type)];
}

std::uint64_t SplitMixed(std::uint64_t seed, std::uint64_t index)
{
    // Takes one draw from a state mixed from seed and index. OpenFile uses it to seed a generated
    // attachment's content, so the same attachment streams the same bytes every time.
    std::uint64_t state = seed * 0x100000001B3ull ^ index;
    return SplitMix(state);
}

class Rng {
public:
    // The entity is shifted up 40 bits, apart from the bits an ordinary record index uses. The
    // first output is discarded before any draw is taken.
    Rng(std::uint64_t seed, int entity, long index)
        : m_state(seed * 0x100000001B3ull ^ (static_cast<std::uint64_t>(entity) << 40) ^
                  static_cast<std::uint64_t>(index))
    {
        SplitMix(m_state);
    }
    long Between(long low, long high) // inclusive
    {
        // The range is inclusive: Between(1, 4) yields 1 to 4. Each call consumes one draw even
        // when low equals high, so adding or removing a draw in a generator changes every later
        // value of that record.
        return low + static_cast<long>(SplitMix(m_state) % static_cast<std::uint64_t>(high - low + 1));
    }
    template <std::size_t N> const char* Pick(const std::array<const char*, N>& items)
    {
        // Uniform over the whole array, at the cost of one draw.
        return items[static_cast<std::size_t>(Between(0, static_cast<long>(N) - 1))];
    }

private:
    std::uint64_t m_state;
};

// Given and family names carry apostrophes and multibyte UTF-8 letters, which test the encoders
// and CSV writers that read the records.
constexpr std::array<const char*, 16> kGiven = {"Amy",   "José",     "Zoë",   "Björn", "Siobhán", "Łukasz",
                                                "Anaïs", "Renée",    "Chidi", "Mei",   "Olivia",  "Søren",
                                                "Noah",  "François", "Priya", "Dmitri"};
constexpr std::array<const char*, 16> kFamily = {
    "O'Brien", "García", "Müller",  "Nguyễn", "Smith", "Dubois",  "Kowalski", "Sørensen",
    "Okafor",  "Tanaka", "Lefèvre", "Brown",  "Rossi", "Ivanova", "Şahin",    "Lauterbach"};
constexpr std::array<const char*, 12> kTrade = {
    "Bakery",      "Café",    "Garden Supply", "Bird Sanctuary", "Plumbing & Heating", "Bookshop",
    "Auto Repair", "Florist", "Dental Care",   "Hardware",       "Design Studio",      "Fountains"};
constexpr std::array<const char*, 10> kCities = {"Mountain View", "Bayshore",    "Middlefield", "San José",
                                                 "Palo Alto",     "Sunnyvale",   "Cupertino",   "Los Gatos",
                                                 "Menlo Park",    "Redwood City"};
constexpr std::array<const char*, 10> kStreets = {
    "Garcia Ave", "Finch St.", "Cypress Hill Ave.", "Main St",   "El Camino Real",
    "Oak Ln",     "Maple Dr",  "Hillview Rd",       "Castro St", "Ocean Blvd"};
constexpr std::array<const char*, 12> kProducts = {
    "Rock Fountain", "Sprinkler Heads", "Pump", "Garden Lighting", "Design",    "Installation",
    "Concrete",      "Pest Control",    "Soil", "Trimming",        "Gardening", "Maintenance & Repair"};

// ---------------------------------------------------------------------------------------------
// Calendar helpers (proleptic Gregorian, days since 1970-01-01).

void CivilFromDays(long z, long& y, unsigned& m, unsigned& d)
{
    // Shifts the day count so that day 0 is 0000-03-01; years then begin in March and the leap day
    // comes last. An era is 400 years of 146097 days, and the negative branch makes the division
    // round down for days before the shift.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Gives the year of the era, 0 to 399, by correcting the day of the era for the 4-, 100- and
    // 400-year leap rules.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0 is March, 11 is February), using 153 days for every five
    // months.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year. A z of 0 gives 1970-01-01, and 11017
    // gives 2000-03-01.
    y += m <= 2;
}

// Appends a number with at least `width` digits.
void AppendPadded(std::string& out, long long value, int width)
{
    char buf[24];
    // The digits are formatted from the magnitude, so zero padding goes between the sign and the
    // digits: -5 with width 2 gives "-05". Twenty-four characters hold any long long.
    const auto end = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value).ptr;
    if (value < 0) {
        out += '-';
    }
    // The width counts digits only, not the sign.
    for (int n = static_cast<int>(end - buf); n < width; ++n) {
        out += '0';
    }
    out.append(buf, end);
}

// DateText(0) is "1970-01-01"; years below 1000 are padded to four digits.
std::string DateText(long days)
{
    long y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    std::string out;
    out.reserve(10);
    AppendPadded(out, y, 4);
    out += '-';
    AppendPadded(out, m, 2);
    out += '-';
    AppendPadded(out, d, 2);
    return out;
}

// US Pacific offset in hours for a UTC instant (daylight time from the second Sunday of March,
// 10:00 UTC, to the first Sunday of November, 09:00 UTC).
int PacificOffset(std::int64_t utcSeconds)
{
    // The year of the UTC instant decides which March and November Sundays apply.
    const long days = static_cast<long>(utcSeconds / 86400);
    long y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    auto nthSunday = [y](unsigned month, int n) {
        const long first = DaysFromCivil(y, month, 1);
        const long weekday = (first + 4) % 7; // 1970-01-01 was a Thursday; 0 = Sunday
        // (7 - weekday) % 7 days reach the first Sunday on or after the 1st, and each further n
        // adds a week. For 2024 this gives 10 March and 3 November.
        return first + (7 - weekday) % 7 + 7 * (n - 1);
    };
    // 10:00 UTC is 02:00 standard time on the day the change starts, and 09:00 UTC is 02:00
    // daylight time on the day it ends.
    const std::int64_t start = static_cast<std::int64_t>(nthSunday(3, 2)) * 86400 + 10 * 3600;
    const std::int64_t end = static_cast<std::int64_t>(nthSunday(11, 1)) * 86400 + 9 * 3600;
    // The start instant itself already counts as daylight time, and the end instant counts as
    // standard time again.
    return utcSeconds >= start && utcSeconds < end ? -7 : -8;
}

// Declared before the anonymous namespace closes, so StampText, which is defined outside it, can
// call the function ahead of its definition.
std::string DateTimeText(long days, long secondOfDay, int offset);

} // namespace

std::string StampText(long long epochSeconds)
{
    // The offset is found from the UTC instant itself and then added to give the local wall clock,
    // which is written with that offset. For example, 12:00 UTC on 1 July gives
    // "2024-07-01T05:00:00-07:00".
    const int offset = PacificOffset(epochSeconds);
    const long long local = epochSeconds + offset * 3600LL;
    // Rounds down for instants before 1970, so the second of the day stays within 0 to 86399.
    const long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    return DateTimeText(static_cast<long>(days), static_cast<long>(local - days * 86400), offset);
}

// The exported form of PacificOffset, which ParseChangedSince and Gen::Day() use.
int PacificOffsetHours(long long utcSeconds)
{
    return PacificOffset(utcSeconds);
}

namespace {

std::string DateTimeText(long days, long secondOfDay, int offset)
{
    std::string out = DateText(days);
    out += 'T';
    AppendPadded(out, secondOfDay / 3600, 2);
    out += ':';
    AppendPadded(out, secondOfDay / 60 % 60, 2);
    out += ':';
    AppendPadded(out, secondOfDay % 60, 2);
    // Offsets are whole hours, written as "-08:00" or "-07:00".
    out += offset < 0 ? '-' : '+';
    AppendPadded(out, offset < 0 ? -offset : offset, 2);
    out += ":00";
    return out;
}

// Writes cents as dollars with a decimal point: 12345 is "123.45", 5 is "0.05" and -50 is "-0.50".
std::string MoneyText(long long cents, bool json)
{
    std::string out;
    out.reserve(16);
    // A refund's amount is negative: the sign goes in front of the whole amount, -0.50 included.
    if (cents < 0) {
        out += '-';
        cents = -cents;
    }
    AppendPadded(out, cents / 100, 1);
    out += '.';
    const long long frac = cents % 100;
    // JSON drops one trailing zero of the cents: 27500 gives "275.0", 2550 gives "25.5", 2505
    // stays "25.05" and 0 gives "0.0". XML and captures keep two digits ("275.00").
    if (json && frac % 10 == 0) {
        AppendPadded(out, frac / 10, 1); // 275.0 and 25.5, as Intuit's JSON has them
    } else {
        AppendPadded(out, frac, 2);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// One record description written as XML or JSON.

class Emitter {
public:
    // Generators call these in nested pairs: BeginRecord/EndRecord around a record, Begin/End
    // around an aggregate, BeginList/EndList around a list and BeginItem/EndItem around each item.
    // The implementations keep stacks of open names or comma flags, so every Begin needs its End,
    // and items must sit inside a list.
    virtual ~Emitter() = default;
    virtual void BeginRecord(std::string_view entity) = 0;
    virtual void EndRecord() = 0;
    virtual void Begin(std::string_view name) = 0; // a nested aggregate
    virtual void End() = 0;
    virtual void BeginList(std::string_view name) = 0; // repeated aggregates of one name
    virtual void EndList() = 0;
    virtual void BeginItem() = 0;
    virtual void EndItem() = 0;
    virtual void Str(std::string_view name, std::string_view value) = 0;
    virtual void Int(std::string_view name, long long value) = 0;
    virtual void Money(std::string_view name, long long cents) = 0;
    virtual void Bool(std::string_view name, bool value) = 0;
    // An empty display means the reference carries only its value.
    virtual void Ref(std::string_view name, std::string_view value, std::string_view display = {}) = 0;
    virtual void Empty(std::string_view name) = 0;
    /// A decimal number written as given ("1.0850").
    virtual void Number(std::string_view name, std::string_view digits) = 0;
    /// A record wrapped in an element naming its type, as RecurringTransaction's templates are.
    virtual void BeginWrapped(std::string_view outer, std::string_view inner) = 0;
    virtual void EndWrapped() = 0;

    // Writes a number as a string value, so an Id of 3 is written "3", quoted in JSON. A derived
    // class that overrides Str hides this overload in its own scope, so callers reach it through
    // an Emitter reference, which is what every generator holds.
    void Str(std::string_view name, long long number) { Str(name, std::to_string(number)); }
};

// Appends JSON to the caller's string as the calls arrive. m_first holds one flag per open object
// or array, true until that container's first member is written. The constructor starts with one
// flag for the enclosing sequence, so the first record gets no comma and later ones do, which lets
// several records share one array.
class JsonEmitter final : public Emitter {
public:
    // Starts inside a sequence, so consecutive records are separated by commas.
    explicit JsonEmitter(std::string& out) : m_out(out), m_first{true} {}
    // The type name is not written here; JSON names a record by the key or array around it. domain
    // and sparse open every record.
    void BeginRecord(std::string_view) override
    {
        BeginItem();
        Str("domain", "QBO");
        Bool("sparse", false);
    }
    void EndRecord() override { EndItem(); }
    void Begin(std::string_view name) override
    {
        Key(name);
        Open('{');
    }
    void End() override { Close('}'); }
    void BeginList(std::string_view name) override
    {
        Key(name);
        Open('[');
    }
    void EndList() override { Close(']'); }
    void BeginItem() override
    {
        Comma();
        Open('{');
    }
    void EndItem() override { Close('}'); }
    void Str(std::string_view name, std::string_view value) override
    {
        Key(name);
        m_out += '"';
        AppendJsonEscaped(m_out, value);
        m_out += '"';
    }
    void Int(std::string_view name, long long value) override
    {
        Key(name);
        m_out += std::to_string(value);
    }
    void Money(std::string_view name, long long cents) override
    {
        Key(name);
        m_out += MoneyText(cents, true);
    }
    void Bool(std::string_view name, bool value) override
    {
        Key(name);
        m_out += value ? "true" : "false";
    }
    // A reference becomes a nested object, {"name":"...","value":"7"}, with name left out when the
    // display is empty.
    void Ref(std::string_view name, std::string_view value, std::string_view display) override
    {
        Begin(name);
        if (!display.empty()) {
            Str("name", display);
        }
        Str("value", value);
        End();
    }
    void Empty(std::string_view name) override
    {
        Key(name);
        m_out += "{}";
    }
    void Number(std::string_view name, std::string_view digits) override
    {
        Key(name);
        m_out += digits;
    }
    // The outer name is not written in JSON: the template appears as an item holding one object
    // keyed by its type.
    void BeginWrapped(std::string_view, std::string_view inner) override
    {
        BeginItem();
        Begin(inner);
        Str("domain", "QBO");
        Bool("sparse", false);
    }
    void EndWrapped() override
    {
        End();
        EndItem();
    }

private:
    // Writes a comma before every member after the first in the innermost container, and nothing
    // when no container is open.
    void Comma()
    {
        if (!m_first.empty()) {
            if (!m_first.back()) {
                m_out += ',';
            }
            m_first.back() = false;
        }
    }
    void Key(std::string_view name)
    {
        Comma();
        m_out += '"';
        m_out += name;
        m_out += "\":";
    }
    // Each Open pushes a fresh flag and each Close pops it, so unbalanced calls misplace the
    // commas in everything that follows.
    void Open(char c)
    {
        m_out += c;
        m_first.push_back(true);
    }
    void Close(char c)
    {
        m_out += c;
        m_first.pop_back();
    }
    std::string& m_out;
    std::vector<bool> m_first;
};

// Appends XML elements to the caller's string. m_open stacks the names still to close, and m_lists
// stacks the current list name, because XML repeats an element of that name for each item instead
// of wrapping an array. Both hold string_views, so every name passed in must outlive its element.
class XmlEmitter final : public Emitter {
public:
    explicit XmlEmitter(std::string& out) : m_out(out) {}
    void BeginRecord(std::string_view entity) override
    {
        m_out += '<';
        m_out += entity;
        m_out += " domain=\"QBO\" sparse=\"false\">";
        // The record's own element is closed by End(), like any aggregate.
        m_open.push_back(entity);
    }
    void EndRecord() override { End(); }
    void Begin(std::string_view name) override
    {
        m_out += '<';
        m_out += name;
        m_out += '>';
        m_open.push_back(name);
    }
    void End() override
    {
        m_out += "</";
        m_out += m_open.back();
        m_out += '>';
        m_open.pop_back();
    }
    // A list writes nothing itself: three Line items become three sibling <Line> elements, and an
    // empty list leaves no trace.
    void BeginList(std::string_view name) override { m_lists.push_back(name); }
    void EndList() override { m_lists.pop_back(); }
    void BeginItem() override { Begin(m_lists.back()); }
    void EndItem() override { End(); }
    void Str(std::string_view name, std::string_view value) override
    {
        // An empty string becomes a self-closing <Name/>, where JSON would write "".
        if (value.empty()) {
            Empty(name);
            return;
        }
        Element(name, value, true);
    }
    void Int(std::string_view name, long long value) override { Element(name, std::to_string(value), false); }
    void Money(std::string_view name, long long cents) override
    {
        Element(name, MoneyText(cents, false), false);
    }
    void Bool(std::string_view name, bool value) override { Element(name, value ? "true" : "false", false); }
    // The display goes into a name attribute, as in <CustomerRef name="...">7</CustomerRef>; both
    // display and value are escaped.
    void Ref(std::string_view name, std::string_view value, std::string_view display) override
    {
        m_out += '<';
        m_out += name;
        if (!display.empty()) {
            m_out += " name=\"";
            AppendXmlEscaped(m_out, display);
            m_out += '"';
        }
        m_out += '>';
        AppendXmlEscaped(m_out, value);
        m_out += "</";
        m_out += name;
        m_out += '>';
    }
    void Empty(std::string_view name) override
    {
        m_out += '<';
        m_out += name;
        m_out += "/>";
    }
    void Number(std::string_view name, std::string_view digits) override { Element(name, digits, false); }
    // Nests the record inside an element of the outer name: <RecurringTransaction><Invoice
    // domain="QBO" ...>...</Invoice></RecurringTransaction>.
    void BeginWrapped(std::string_view outer, std::string_view inner) override
    {
        Begin(outer);
        BeginRecord(inner);
    }
    void EndWrapped() override
    {
        EndRecord();
        End();
    }

private:
    // Int, Money, Bool and Number pass escape as false, since their text holds only digits, signs,
    // points or the words true and false.
    void Element(std::string_view name, std::string_view value, bool escape)
    {
        m_out += '<';
        m_out += name;
        m_out += '>';
        if (escape) {
            AppendXmlEscaped(m_out, value);
        } else {
            m_out += value;
        }
        m_out += "</";
        m_out += name;
        m_out += '>';
    }
    std::string& m_out;
    std::vector<std::string_view> m_open;
    std::vector<std::string_view> m_lists;
};

// ---------------------------------------------------------------------------------------------
// Record generators.

struct Gen {
    // Gen bundles what one record's generator needs. Record() and RecurringTransaction() fill it
    // by aggregate initialization in member order: company, seed, emitter, generator, entity,
    // index, context. `change` is then set from the company, entity and index declared above it.
    const Company& company;
    std::uint64_t seed;
    Emitter& e;
    // The record's own generator. Each entity takes its draws in a fixed order, which keeps a
    // record's output the same on every request.
    Rng rng;
    int entity;
    long index; // 0-based; Id = index + 1
    // Null when capturing or when building CurrentBody; an Attachable then writes no download
    // addresses.
    const AnswerContext* context = nullptr;

    std::string Id() const
    {
        // Attachable Ids start past kAttachableIdBase, so index 0 is "5000000001"; every other
        // entity's Id is index + 1.
        return entity == eAttachable ? std::to_string(kAttachableIdBase + index + 1)
                                     : std::to_string(index + 1);
    }
    bool Inactive() const { return company.IsInactive(entity, index); }
    // A name as the record shows it: the web UI renames some inactive records "<name> (deleted)".
    std::string Named(std::string name) const
    {
        return company.IsRenamed(entity, index) ? name + " (deleted)" : name;
    }
    // Members initialize in declaration order, so this lookup sees company, entity and index
    // already set. RecurringTransaction clears it afterwards.
    const RecordChange* change = company.ChangeOf(entity, index);

    // The floor of 1 keeps RefIndex's modulo from dividing by zero for an entity without records;
    // such references then point at Id 1.
    long Count(int ent) const { return std::max(1L, company.BaseCount(ent)); }
    // A deterministic reference into another entity's records.
    long RefIndex(int ent, long salt) const
    {
        // Example: index 2, salt 1 and 40 vendors give (15838 + 104729) % 40 = 7, which is vendor
        // index 7 with Id 8. Payment() repeats this formula to find the party of an invoice or
        // bill.
        return static_cast<long>((static_cast<unsigned long long>(index) * 7919ull +
                                  static_cast<unsigned long long>(salt) * 104729ull) %
                                 static_cast<unsigned long long>(Count(ent)));
    }
    // Generated records are spread over 2019-01-01 .. 2025-12-31 in index order: oldest first.
    // Records a day of activity added are dated the day they were made.
    long Day() const
    {
        // A positive creation stamp marks a record added by a day of activity. Its day is the
        // local Pacific date of that instant.
        if (change && change->created > 0) {
            const long long local = change->created + PacificOffsetHours(change->created) * 3600LL;
            return static_cast<long>(local / 86400);
        }
        const long first = DaysFromCivil(2019, 1, 1), last = DaysFromCivil(2025, 12, 31);
        const long n = std::max(1L, company.BaseCount(entity));
        // The spread is linear in the index. The period spans 2556 days, so with 1000 records
        // index 500 falls 1278 days after 2019-01-01.
        return first + static_cast<long>(static_cast<long long>(last - first) * index / n);
    }
    void Common()
    {
        e.Str("Id", Id());
        // The token is drawn before any reseed below, so its base value survives edits and each
        // edit raises it by exactly one.
        const long token = rng.Between(0, 6) + (change ? change->edits : 0);
        e.Str("SyncToken", std::to_string(token));
        e.Begin("MetaData");
        const long day = Day();
        // Times of day start at 08:00 and step 37 seconds per index, wrapping within nine hours:
        // index 0 is 08:00:00 and index 10 is 08:06:10.
        const long sec = 8 * 3600 + (index * 37) % (9 * 3600);
        // day and sec form a local wall time; adding 8 hours approximates the UTC instant at which
        // the Pacific offset is looked up.
        const int offset = PacificOffset(static_cast<std::int64_t>(day) * 86400 + sec + 8 * 3600);
        // This draw is taken whether or not a change stamp replaces it, so the draws after it stay
        // aligned.
        const long lastDay = day + rng.Between(0, 30);
        e.Str("CreateTime",
              change && change->created > 0 ? StampText(change->created) : DateTimeText(day, sec, offset));
        e.Str("LastUpdatedTime", change ? StampText(change->updated) : DateTimeText(lastDay, sec, offset));
        e.End();
        // An edited record draws its values afresh (amounts, lines, phone numbers...); its Id,
        // names and references stay, so what refers to it still does.
        if (change && change->edits > 0) {
            // Each edit count gives a seed of its own, so edit 1 and edit 2 yield different
            // values, while the same edit count always yields the same ones.
            rng =
                Rng(seed + 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(change->edits), entity, index);
        }
    }
    // A reference to an account of the chart by Id, named as the Account list names it.
    void AccountRef(std::string_view name, long id)
    {
        // Account Ids are chart position + 1, so AccountAt receives id - 1, and the name matches
        // what Account() writes for that Id.
        e.Ref(name, std::to_string(id), company.AccountAt(id - 1).name);
    }
    void Address(std::string_view name, long id)
    {
        e.Begin(name);
        e.Str("Id", id);
        // Draws in a fixed order: street number, street, city, postal code. Every address is in
        // California, US.
        e.Str("Line1", std::to_string(rng.Between(100, 9999)) + " " + rng.Pick(kStreets));
        e.Str("City", rng.Pick(kCities));
        e.Str("Country", "US");
        e.Str("CountrySubDivisionCode", "CA");
        e.Str("PostalCode", std::to_string(rng.Between(94000, 95999)));
        e.End();
    }
};

// Display names exercise what breaks CSV writers and file names: quotes, commas, accents, emoji,
// CR LF. They stay unique through the record number.
struct Party {
    std::string given, family, display;
};

Party MakeParty(std::uint64_t seed, int entity, long index)
{
    // Uses a generator of its own, seeded apart from the record's. The same name therefore comes
    // out when the record is generated, when another record refers to it through PartyName, and
    // after any edit of the record.
    Rng rng(seed ^ 0x5EEDu, entity, index);
    Party p{rng.Pick(kGiven), rng.Pick(kFamily), {}};
    const std::string trade = rng.Pick(kTrade), n = std::to_string(index + 1);
    // The index picks the awkward form. Remainder 1 gives "Family, Given n", 2 a quoted "The", 3
    // an emoji, 5 a CR LF inside the name and 6 given plus family name; 0, 4 and 7 use the trade
    // form. The trailing number n keeps every name unique.
    switch (index % 8) {
    case 1:
        p.display = p.family + ", " + p.given + " " + n;
        break;
    case 2:
        p.display = "\"The\" " + p.given + "'s " + trade + " " + n;
        break;
    case 3:
        p.display = p.given + " 🌻 " + trade + " " + n;
        break;
    case 5:
        p.display = p.given + " " + p.family + "\r\n" + trade + " " + n;
        break;
    case 6:
        p.display = p.given + " " + p.family + " " + n;
        break;
    default:
        p.display = p.given + "'s " + trade + " " + n;
        break;
    }
    return p;
}

// Gives references the referenced party's display name exactly as NameParty writes it, "
// (deleted)" included, without generating that record.
std::string PartyName(const Company& company, std::uint64_t seed, int entity, long index)
{
    const std::string display = MakeParty(seed, entity, index).display;
    return company.IsRenamed(entity, index) ? display + " (deleted)" : display;
}

void NameParty(Gen& g, bool customer)
{
    auto& e = g.e;
    // The party is drawn before Common(), so a reseed after an edit cannot change the names.
    const Party party = MakeParty(g.seed, g.entity, g.index);
    const std::string display = g.Named(party.display);
    g.Common();
    e.Str("GivenName", party.given);
    e.Str("FamilyName", party.family);
    e.Str("DisplayName", display);
    e.Str("FullyQualifiedName", display);
    e.Str("CompanyName", display);
    e.Str("PrintOnCheckName", display);
    e.Bool("Active", !g.Inactive());
    e.Begin("PrimaryPhone");
    e.Str("FreeFormNumber", "(650) 555-" + std::to_string(g.rng.Between(1000, 9999)));
    e.End();
    e.Begin("PrimaryEmailAddr");
    e.Str("Address", "contact" + g.Id() + "@example.com");
    e.End();
    // Address Ids 2i + 1 and 2i + 2 keep each customer's bill and ship addresses distinct from
    // every other customer's.
    g.Address("BillAddr", 2 * g.index + 1);
    if (customer) {
        g.Address("ShipAddr", 2 * g.index + 2);
        // Three customers in four get an empty Notes, written as <Notes/> in XML and "" in JSON.
        e.Str("Notes", g.index % 4 == 0 ? "Call before delivery,\r\nback door \"B\"." : "");
        e.Bool("Taxable", g.index % 3 != 0);
        e.Bool("Job", false);
        e.Bool("BillWithParent", false);
        e.Money("Balance", g.rng.Between(0, 500000));
        e.Money("BalanceWithJobs", g.rng.Between(0, 500000));
        e.Ref("DefaultTaxCodeRef", "2");
        e.Str("PreferredDeliveryMethod", g.index % 2 ? "Print" : "Email");
    } else {
        e.Money("Balance", g.rng.Between(0, 300000));
        e.Str("AcctNum", std::to_string(g.rng.Between(10000, 99999)));
        e.Bool("Vendor1099", g.index % 5 == 0);
    }
}

void Employee(Gen& g)
{
    auto& e = g.e;
    g.Common();
    // Employee names are drawn after Common(), from the record's own generator.
    const std::string given = g.rng.Pick(kGiven), family = g.rng.Pick(kFamily);
    e.Str("GivenName", given);
    e.Str("FamilyName", family);
    e.Str("DisplayName", g.Named(given + " " + family + " " + g.Id()));
    e.Str("PrintOnCheckName", given + " " + family);
    e.Bool("Active", !g.Inactive());
    e.Bool("BillableTime", g.index % 2 == 0);
    // The employee number repeats the Id: Id 12 gives "E12".
    e.Str("EmployeeNumber", "E" + g.Id());
    e.Begin("PrimaryPhone");
    e.Str("FreeFormNumber", "408-555-" + std::to_string(g.rng.Between(1000, 9999)));
    e.End();
    g.Address("PrimaryAddr", 5000 + g.index);
    e.Str("HiredDate", DateText(g.Day()));
}

// Sales documents: Invoice, Estimate, CreditMemo, SalesReceipt, RefundReceipt.
void Sales(Gen& g)
{
    auto& e = g.e;
    g.Common();
    // The customer comes from salt 1; Payment() relies on this to pay an invoice from the same
    // customer.
    const long customer = g.RefIndex(eCustomer, 1);
    const std::string customerName = PartyName(g.company, g.seed, eCustomer, customer);
    e.BeginList("CustomField");
    e.BeginItem();
    e.Str("DefinitionId", "1");
    e.Str("Name", "Crew #");
    e.Str("Type", "StringType");
    // Records whose index is divisible by 3 keep the custom field without a StringValue.
    if (g.index % 3) {
        e.Str("StringValue", std::to_string(g.rng.Between(100, 199)));
    }
    e.EndItem();
    e.EndList();
    e.Str("DocNumber", std::to_string(1000 + g.index + 1));
    const long day = g.Day();
    e.Str("TxnDate", DateText(day));
    e.BeginList("LinkedTxn");
    // Every fourth invoice links to an estimate, but only when the company has estimates.
    if (g.entity == eInvoice && g.index % 4 == 0 && g.company.BaseCount(eEstimate) > 0) {
        e.BeginItem();
        e.Str("TxnId", std::to_string(g.RefIndex(eEstimate, 2) + 1));
        e.Str("TxnType", "Estimate");
        e.EndItem();
    }
    e.EndList();
    // Writes one to four item lines, then a subtotal line. Each item line's amount is quantity
    // times unit price in cents, and the subtotal is their sum.
    const long lines = g.rng.Between(1, 4);
    long long subtotal = 0;
    e.BeginList("Line");
    for (long n = 0; n < lines; ++n) {
        const long item = g.RefIndex(eItem, n + 3);
        const long qty = g.rng.Between(1, 12);
        const long long price = g.rng.Between(500, 40000);
        const long long amount = qty * price;
        subtotal += amount;
        e.BeginItem();
        e.Str("Id", n + 1);
        e.Int("LineNum", n + 1);
        // The second line of every fifth record gets a description with a CR LF, quotes, a comma
        // and an ampersand.
        e.Str("Description", n == 1 && g.index % 5 == 0
                                 ? std::string("Two-part job:\r\n\"front\", back & side")
                                 : std::string(kProducts[static_cast<std::size_t>(item) % kProducts.size()]));
        e.Money("Amount", amount);
        e.Str("DetailType", "SalesItemLineDetail");
        e.Begin("SalesItemLineDetail");
        e.Ref("ItemRef", std::to_string(item + 1),
              kProducts[static_cast<std::size_t>(item) % kProducts.size()]);
        e.Money("UnitPrice", price);
        e.Int("Qty", qty);
        e.Ref("TaxCodeRef", g.index % 3 ? "TAX" : "NON");
        e.End();
        e.EndItem();
    }
    e.BeginItem();
    e.Money("Amount", subtotal);
    e.Str("DetailType", "SubTotalLineDetail");
    e.Empty("SubTotalLineDetail");
    e.EndItem();
    e.EndList();
    // Two records in three are taxed at 8 %, rounded down to the cent, so a subtotal of 12345
    // gives 987 in tax. The same index test sets the lines' TaxCodeRef to TAX or NON.
    const long long tax = g.index % 3 ? subtotal * 8 / 100 : 0;
    e.Begin("TxnTaxDetail");
    e.Ref("TxnTaxCodeRef", "2");
    e.Money("TotalTax", tax);
    e.BeginList("TaxLine");
    if (tax) {
        e.BeginItem();
        e.Money("Amount", tax);
        e.Str("DetailType", "TaxLineDetail");
        e.Begin("TaxLineDetail");
        e.Ref("TaxRateRef", "3");
        e.Bool("PercentBased", true);
        e.Int("TaxPercent", 8);
        e.Money("NetAmountTaxable", subtotal);
        e.End();
        e.EndItem();
    }
    e.EndList();
    e.End();
    e.Ref("CustomerRef", std::to_string(customer + 1), customerName);
    e.Begin("CustomerMemo");
    e.Str("value", "Thank you for your business and have a great day!");
    e.End();
    g.Address("BillAddr", 20000 + g.index);
    g.Address("ShipAddr", 40000 + g.index);
    e.Begin("BillEmail");
    e.Str("Address", "billing" + std::to_string(customer + 1) + "@example.com");
    e.End();
    e.Money("TotalAmt", subtotal + tax);
    e.Bool("ApplyTaxAfterDiscount", false);
    e.Str("PrintStatus", "NeedToPrint");
    e.Str("EmailStatus", "NotSet");
    if (g.entity == eInvoice) {
        e.Ref("SalesTermRef", "2"); // Net 30, as the due date says; never an inactive term
        e.Str("DueDate", DateText(day + 30));
        // Invoices whose index is divisible by 3 are written as paid, with a balance of 0; the
        // others owe their whole total.
        e.Money("Balance", g.index % 3 == 0 ? 0 : subtotal + tax);
        e.Money("Deposit", 0);
    } else if (g.entity == eEstimate) {
        e.Str("TxnStatus", g.index % 2 ? "Accepted" : "Pending");
        e.Str("ExpirationDate", DateText(day + 60));
    } else {
        // A refund is paid out of the bank; receipts wait in Undeposited Funds.
        g.AccountRef("DepositToAccountRef",
                     g.entity == eRefundReceipt ? chart::kChecking : chart::kUndepositedFunds);
        // Estimates have their own branch. CreditMemo, SalesReceipt and RefundReceipt all reach
        // this one, and only the memo carries remaining credit.
        if (g.entity == eCreditMemo) {
            e.Money("RemainingCredit", subtotal + tax);
        }
        e.Ref("PaymentMethodRef", std::to_string(g.RefIndex(ePaymentMethod, 4) + 1));
    }
}

// Purchase documents: Purchase, Bill, PurchaseOrder, VendorCredit.
void Purchases(Gen& g)
{
    auto& e = g.e;
    g.Common();
    // The vendor comes from salt 1; Payment() relies on this for bill payments.
    const long vendor = g.RefIndex(eVendor, 1);
    const std::string vendorName = PartyName(g.company, g.seed, eVendor, vendor);
    e.Str("DocNumber", "P" + std::to_string(5000 + g.index));
    const long day = g.Day();
    e.Str("TxnDate", DateText(day));
    e.Str("PrivateNote", g.index % 6 == 0 ? "Checked by Zoë; see e-mail, \"urgent\"" : "");
    const long lines = g.rng.Between(1, 3);
    long long total = 0;
    e.BeginList("Line");
    for (long n = 0; n < lines; ++n) {
        const long long amount = g.rng.Between(1000, 250000);
        total += amount;
        e.BeginItem();
        e.Str("Id", n + 1);
        e.Str("Description", kProducts[static_cast<std::size_t>(g.rng.Between(0, 11))]);
        e.Money("Amount", amount);
        // Even lines post to an expense account and odd lines to an item; each line holds 10.00 to
        // 2500.00.
        if (n % 2 == 0) {
            e.Str("DetailType", "AccountBasedExpenseLineDetail");
            e.Begin("AccountBasedExpenseLineDetail");
            g.AccountRef("AccountRef", (g.index + n) % 3 ? chart::kJobExpenses : chart::kCostOfGoodsSold);
            e.Str("BillableStatus", "NotBillable");
            e.Ref("TaxCodeRef", "NON");
            e.End();
        } else {
            e.Str("DetailType", "ItemBasedExpenseLineDetail");
            e.Begin("ItemBasedExpenseLineDetail");
            const long item = g.RefIndex(eItem, n);
            e.Ref("ItemRef", std::to_string(item + 1),
                  kProducts[static_cast<std::size_t>(item) % kProducts.size()]);
            e.Money("UnitPrice", amount);
            e.Int("Qty", 1);
            e.Ref("TaxCodeRef", "NON");
            e.End();
        }
        e.EndItem();
    }
    e.EndList();
    e.Money("TotalAmt", total);
    // A Purchase names its payee in an EntityRef with a type member, while bills, orders and
    // credits use VendorRef and the payables account.
    if (g.entity == ePurchase) {
        e.Str("PaymentType", g.index % 2 ? "Cash" : "CreditCard");
        g.AccountRef("AccountRef", g.index % 2 ? chart::kChecking : chart::kVisa);
        e.Begin("EntityRef");
        e.Str("name", vendorName);
        e.Str("value", std::to_string(vendor + 1));
        e.Str("type", "Vendor");
        e.End();
    } else {
        e.Ref("VendorRef", std::to_string(vendor + 1), vendorName);
        g.AccountRef("APAccountRef", chart::kPayable);
        if (g.entity == eBill) {
            e.Str("DueDate", DateText(day + 30));
            // Odd bills stay open with their whole total due; even ones are paid.
            e.Money("Balance", g.index % 2 ? total : 0);
        } else if (g.entity == ePurchaseOrder) {
            e.Str("POStatus", g.index % 3 ? "Open" : "Closed");
        }
    }
}

void JournalEntry(Gen& g)
{
    auto& e = g.e;
    g.Common();
    e.Str("DocNumber", std::to_string(1100 + g.index));
    e.Str("TxnDate", DateText(g.Day()));
    e.Str("PrivateNote", g.index % 7 == 0 ? "Year-end adjustment, per \"Müller\" memo\r\nsecond line" : "");
    e.Bool("Adjustment", g.index % 10 == 0);
    // Each pair writes a debit and a credit of one amount, so every entry balances. An entry has
    // two to six lines, with Ids counted from 0.
    const long pairs = g.rng.Between(1, 3);
    e.BeginList("Line");
    for (long n = 0; n < pairs; ++n) {
        const long long amount = g.rng.Between(100, 500000);
        for (int side = 0; side < 2; ++side) {
            e.BeginItem();
            e.Str("Id", 2 * n + side);
            e.Str("Description",
                  side ? "Sprinkler Hds - Inventory Adjustment" : "Four sprinkler heads damaged");
            e.Money("Amount", amount);
            e.Str("DetailType", "JournalEntryLineDetail");
            e.Begin("JournalEntryLineDetail");
            e.Str("PostingType", side ? "Credit" : "Debit");
            // Each side's account is chosen with salt 2n + side from the whole Account list, not
            // only from the chart.
            g.AccountRef("AccountRef", g.RefIndex(eAccount, 2 * n + side) + 1);
            e.End();
            e.EndItem();
        }
    }
    e.EndList();
    e.Empty("TxnTaxDetail");
}

void Payment(Gen& g, bool bill)
{
    auto& e = g.e;
    g.Common();
    const int party = bill ? eVendor : eCustomer;
    // The payment is the customer's (vendor's) of the invoice (bill) it pays, as Sales() and
    // Purchases() choose them, so that it can be recreated as it is.
    const long linked = g.RefIndex(bill ? eBill : eInvoice, 6);
    // Repeats the RefIndex(party, 1) that Sales() and Purchases() compute, but for the linked
    // record's index: invoice index 2 among 40 customers gives customer index 7. Changing either
    // formula separates a payment from the party of its invoice.
    const long who = static_cast<long>((static_cast<unsigned long long>(linked) * 7919ull + 104729ull) %
                                       static_cast<unsigned long long>(g.Count(party)));
    // The amount is drawn on its own and need not match the linked invoice or bill.
    const long long amount = g.rng.Between(1000, 200000);
    e.Str("TxnDate", DateText(g.Day()));
    e.Money("TotalAmt", amount);
    e.BeginList("Line");
    e.BeginItem();
    e.Money("Amount", amount);
    e.BeginList("LinkedTxn");
    e.BeginItem();
    e.Str("TxnId", std::to_string(linked + 1));
    e.Str("TxnType", bill ? "Bill" : "Invoice");
    e.EndItem();
    e.EndList();
    e.EndItem();
    e.EndList();
    if (bill) {
        e.Ref("VendorRef", std::to_string(who + 1), PartyName(g.company, g.seed, eVendor, who));
        e.Str("PayType", "Check");
        e.Begin("CheckPayment");
        g.AccountRef("BankAccountRef", chart::kChecking);
        e.Str("PrintStatus", "NotSet");
        e.End();
    } else {
        e.Ref("CustomerRef", std::to_string(who + 1), PartyName(g.company, g.seed, eCustomer, who));
        g.AccountRef("DepositToAccountRef", chart::kUndepositedFunds);
        e.Money("UnappliedAmt", 0);
        e.Bool("ProcessPayment", false);
    }
}

void Deposit(Gen& g)
{
    auto& e = g.e;
    g.Common();
    e.Str("TxnDate", DateText(g.Day()));
    g.AccountRef("DepositToAccountRef", chart::kChecking);
    const long long amount = g.rng.Between(1000, 900000);
    e.BeginList("Line");
    e.BeginItem();
    e.Str("Id", "1");
    e.Int("LineNum", 1);
    e.Money("Amount", amount);
    e.Str("DetailType", "DepositLineDetail");
    e.Begin("DepositLineDetail");
    // Most deposits bank the payments waiting in Undeposited Funds; some are income of their own.
    g.AccountRef("AccountRef", g.index % 3 ? chart::kUndepositedFunds : chart::kSalesIncome);
    e.End();
    e.EndItem();
    e.EndList();
    e.Money("TotalAmt", amount);
}

void Transfer(Gen& g)
{
    auto& e = g.e;
    g.Common();
    e.Str("TxnDate", DateText(g.Day()));
    g.AccountRef("FromAccountRef", chart::kChecking);
    g.AccountRef("ToAccountRef", chart::kSavings);
    // Moves 100.00 to 20000.00 from Checking to Savings.
    e.Money("Amount", g.rng.Between(10000, 2000000));
    e.Str("PrivateNote", "Monthly transfer");
}

void TimeActivity(Gen& g)
{
    auto& e = g.e;
    g.Common();
    const long employee = g.RefIndex(eEmployee, 7);
    e.Str("TxnDate", DateText(g.Day()));
    e.Str("NameOf", "Employee");
    // The employee reference carries no display name.
    e.Ref("EmployeeRef", std::to_string(employee + 1));
    const long customer = g.RefIndex(eCustomer, 8);
    e.Ref("CustomerRef", std::to_string(customer + 1), PartyName(g.company, g.seed, eCustomer, customer));
    e.Ref("ItemRef", std::to_string(g.RefIndex(eItem, 9) + 1), "Gardening");
    e.Str("BillableStatus", "Billable");
    e.Bool("Taxable", false);
    e.Money("HourlyRate", g.rng.Between(2000, 9000));
    e.Int("Hours", g.rng.Between(1, 9));
    e.Int("Minutes", g.rng.Between(0, 3) * 15);
    e.Str("Description", "Garden maintenance");
}

void Account(Gen& g)
{
    auto& e = g.e;
    // The name and type come from the chart position through AccountAt, not from the generator, so
    // they survive edits.
    const AccountInfo info = g.company.AccountAt(g.index);
    g.Common();
    e.Str("Name", info.name);
    e.Str("FullyQualifiedName", info.name);
    e.Bool("SubAccount", false);
    e.Bool("Active", !g.Inactive());
    e.Str("Classification", info.classification);
    e.Str("AccountType", info.accountType);
    e.Money("CurrentBalance", g.rng.Between(0, 10000000));
    e.Money("CurrentBalanceWithSubAccounts", g.rng.Between(0, 10000000));
    e.Ref("CurrencyRef", "USD", "United States Dollar");
}

void Item(Gen& g)
{
    auto& e = g.e;
    g.Common();
    // Items 0 to 11 take the product name alone, and later ones append their Id, so index 12 is
    // "Rock Fountain 13" and names stay unique.
    const std::string name =
        g.Named(std::string(kProducts[static_cast<std::size_t>(g.index) % kProducts.size()]) +
                (g.index >= 12 ? " " + g.Id() : ""));
    e.Str("Name", name);
    e.Str("FullyQualifiedName", name);
    e.Str("Description", g.index % 4 == 0 ? "Weatherproof, 3\" fittings\r\nboxed" : "Standard");
    e.Bool("Active", !g.Inactive());
    e.Bool("Taxable", g.index % 2 == 0);
    e.Money("UnitPrice", g.rng.Between(500, 40000));
    e.Str("Type", g.index % 3 ? "Service" : "Inventory");
    g.AccountRef("IncomeAccountRef", chart::kSalesIncome);
    e.Money("PurchaseCost", g.rng.Between(100, 20000));
    g.AccountRef("ExpenseAccountRef", chart::kCostOfGoodsSold);
    e.Bool("TrackQtyOnHand", g.index % 3 == 0);
    // Every third item is inventory and tracks a quantity from the record's day.
    if (g.index % 3 == 0) {
        e.Int("QtyOnHand", g.rng.Between(0, 500));
        e.Str("InvStartDate", DateText(g.Day()));
    }
}

// An Attachable: file-backed, note-only or both, linked to a transaction or a customer.
void Attachable(Gen& g)
{
    auto& e = g.e;
    // Taken before Common(); Attachment() already merges any written upload or body into the
    // generated spec.
    const AttachmentSpec a = g.company.Attachment(g.index);
    g.Common();
    if (a.hasFile) {
        e.Str("FileName", a.fileName);
    }
    if (!a.note.empty()) {
        e.Str("Note", a.note);
    }
    e.Str("Category", a.category);
    if (a.hasFile) {
        e.Str("ContentType", ContentTypeOf(a.type));
        e.Int("Size", a.size);
        // Download addresses need the realm and the URL builder of the answer. Captures and
        // CurrentBody pass no context and so get none.
        if (g.context) {
            e.Str("FileAccessUri", "/v3/company/" + g.context->realm + "/download/" + a.id);
            if (g.context->fileUrl) {
                e.Str("TempDownloadUri", g.context->fileUrl(a.id));
            }
        }
    }
    e.BeginList("AttachableRef");
    // Three attachments in four link to an invoice when the company has any. The rest, or all of
    // them when there are no invoices, link to a customer, and with neither the list stays empty.
    const bool toInvoice = g.index % 4 != 3 && g.company.BaseCount(eInvoice) > 0;
    if (toInvoice || g.company.BaseCount(eCustomer) > 0) {
        e.BeginItem();
        e.Begin("EntityRef");
        e.Str("type", toInvoice ? "Invoice" : "Customer");
        e.Str("value", std::to_string(g.RefIndex(toInvoice ? eInvoice : eCustomer, 3) + 1));
        e.End();
        e.Bool("IncludeOnSend", false);
        e.EndItem();
    }
    e.EndList();
}

void CreditCardPayment(Gen& g)
{
    auto& e = g.e;
    g.Common();
    e.Str("TxnDate", DateText(g.Day()));
    e.Money("Amount", g.rng.Between(5000, 800000));
    g.AccountRef("CreditCardAccountRef", chart::kVisa);
    g.AccountRef("BankAccountRef", chart::kChecking);
    e.Str("PrivateNote", g.index % 3 == 0 ? "Card statement of the month, \"paid in full\"" : "");
}

// A recurring template of one of the transaction types, with its schedule.
void RecurringTransaction(const Company& company, std::uint64_t seed, Emitter& e, long index,
                          const AnswerContext* context)
{
    // The template type cycles with the index: template 0 is an Invoice, 1 a Bill and 12 an
    // Invoice again.
    static constexpr std::array<int, 12> templates = {
        eInvoice,  eBill,         eJournalEntry, ePurchase,     eEstimate,      eDeposit,
        eTransfer, eSalesReceipt, eCreditMemo,   eVendorCredit, ePurchaseOrder, eRefundReceipt};
    const int type = templates[static_cast<std::size_t>(index) % templates.size()];
    e.BeginWrapped("RecurringTransaction", kEntities[static_cast<std::size_t>(type)]);
    // The generator is seeded as a RecurringTransaction, while entity holds the template's type.
    // The shared generators therefore write that type's fields from draws of their own, and the Id
    // is still index + 1.
    Gen g{company, seed, e, Rng(seed, eRecurringTransaction, index), type, index, context};
    g.change = nullptr; // the template is no record of its type: that record's changes are not its own
    switch (type) {
    case eInvoice:
    case eEstimate:
    case eCreditMemo:
    case eSalesReceipt:
    case eRefundReceipt:
        Sales(g);
        break;
    case eJournalEntry:
        JournalEntry(g);
        break;
    case eDeposit:
        Deposit(g);
        break;
    case eTransfer:
        Transfer(g);
        break;
    default:
        Purchases(g);
        break;
    }
    static constexpr std::array<const char*, 3> recurTypes = {"Automated", "Reminded", "UnScheduled"};
    static constexpr std::array<const char*, 4> intervals = {"Monthly", "Weekly", "Yearly", "Daily"};
    const char* recurType = recurTypes[static_cast<std::size_t>(index) % recurTypes.size()];
    // RecurType changes with every template and the interval every three templates: index 0 is
    // Automated Monthly, 1 Reminded Monthly and 3 Automated Weekly.
    const char* interval = intervals[static_cast<std::size_t>(index / 3) % intervals.size()];
    // Drawn after the body, so its value depends on how many draws the template's generator took.
    const long start = DaysFromCivil(2023, 1, 1) + g.rng.Between(0, 700);
    e.Begin("RecurringInfo");
    e.Str("Name",
          std::string(kEntities[static_cast<std::size_t>(type)]) + " template " + std::to_string(index + 1));
    e.Str("RecurType", recurType);
    e.Bool("Active", index % 5 != 4);
    // Unscheduled templates carry no ScheduleInfo.
    if (std::string_view(recurType) != "UnScheduled") {
        e.Begin("ScheduleInfo");
        e.Str("IntervalType", interval);
        e.Int("NumInterval", 1 + index % 3);
        if (std::string_view(interval) == "Monthly" || std::string_view(interval) == "Yearly") {
            e.Int("DayOfMonth", 1 + index % 28);
        }
        if (std::string_view(interval) == "Weekly") {
            e.Str("DayOfWeek", "Monday");
        }
        if (std::string_view(interval) == "Yearly") {
            e.Str("MonthOfYear", "March");
        }
        e.Str("StartDate", DateText(start));
        // Odd templates end on a date two years after their start, and even ones after a number of
        // occurrences.
        if (index % 2) {
            e.Str("EndDate", DateText(start + 730));
        } else {
            e.Int("MaxOccurrences", 12 + index % 24);
        }
        if (std::string_view(recurType) == "Automated") {
            e.Int("DaysBefore", index % 4);
        } else {
            e.Int("RemindDays", 3 + index % 5);
        }
        e.Str("NextDate", DateText(DaysFromCivil(2026, 1, 1) + index % 28));
        e.Str("PreviousDate", DateText(DaysFromCivil(2025, 12, 1) + index % 28));
        e.End();
    }
    e.End();
    e.EndWrapped();
}

void CustomerType(Gen& g)
{
    static constexpr std::array<const char*, 6> names = {"Retail",           "Wholesale",   "Commercial",
                                                         "Non-profit (NGO)", "Résidentiel", "Government"};
    auto& e = g.e;
    g.Common();
    // The first six take a name alone, and later ones append their Id: index 6 is "Retail 7".
    e.Str("Name", names[static_cast<std::size_t>(g.index) % names.size()] +
                      (g.index >= static_cast<long>(names.size()) ? " " + g.Id() : std::string()));
    e.Bool("Active", true);
}

void TaxPayment(Gen& g)
{
    auto& e = g.e;
    g.Common();
    const bool refund = g.index % 4 == 3;
    e.Str("PaymentDate", DateText(g.Day()));
    // Every fourth payment is a refund, written with a negative amount, whose sign MoneyText puts
    // in front.
    e.Money("PaymentAmount", (refund ? -1 : 1) * g.rng.Between(10000, 2000000));
    e.Bool("Refund", refund);
    g.AccountRef("PaymentAccountRef", chart::kChecking);
}

void ReimburseCharge(Gen& g)
{
    auto& e = g.e;
    g.Common();
    const long customer = g.RefIndex(eCustomer, 11);
    const long long amount = g.rng.Between(1000, 90000);
    e.Money("Amount", amount);
    e.Ref("CustomerRef", std::to_string(customer + 1), PartyName(g.company, g.seed, eCustomer, customer));
    e.Bool("HasBeenInvoiced", g.index % 2 == 0);
    e.BeginList("Line");
    e.BeginItem();
    e.Str("Id", "1");
    e.Int("LineNum", 1);
    e.Money("Amount", amount);
    e.Str("DetailType", "ReimburseLineDetail");
    e.Begin("ReimburseLineDetail");
    g.AccountRef("ItemAccountRef", chart::kBillableExpenseIncome);
    e.End();
    e.EndItem();
    e.EndList();
}

// Class, Department, Term, PaymentMethod, TaxAgency, TaxCode, TaxRate, CompanyCurrency and Budget
// get their fields here. Any other entity that reaches the default writes only the Id, SyncToken
// and MetaData of Common().
void Simple(Gen& g)
{
    auto& e = g.e;
    g.Common();
    switch (g.entity) {
    case eClass:
        e.Str("Name", g.Named(std::string("Class ") + g.rng.Pick(kTrade) + " " + g.Id()));
        e.Bool("SubClass", false);
        e.Bool("Active", !g.Inactive());
        break;
    case eDepartment:
        e.Str("Name", g.Named(std::string(g.rng.Pick(kCities)) + " " + g.Id()));
        e.Bool("SubDepartment", false);
        e.Bool("Active", !g.Inactive());
        break;
    case eTerm:
        // Terms are Net 15, Net 30, Net 45 and so on by Id, so Id 2 is the Net 30 that invoices
        // reference.
        e.Str("Name", g.Named("Net " + std::to_string(15 * (g.index + 1))));
        e.Bool("Active", !g.Inactive());
        e.Str("Type", "STANDARD");
        e.Int("DueDays", 15 * (g.index + 1));
        e.Int("DiscountDays", 0);
        break;
    case ePaymentMethod: {
        static constexpr std::array<const char*, 8> m = {"Cash",        "Check",        "Visa",
                                                         "MasterCard",  "Discover",     "American Express",
                                                         "Diners Club", "Bank transfer"};
        e.Str("Name", g.Named(m[static_cast<std::size_t>(g.index % 8)] +
                              (g.index >= 8 ? " " + g.Id() : std::string())));
        e.Bool("Active", !g.Inactive());
        // Indexes 2 to 6, Visa through Diners Club, are credit cards. From index 8 on, the names
        // repeat with the Id added.
        e.Str("Type", g.index >= 2 && g.index < 7 ? "CREDIT_CARD" : "NON_CREDIT_CARD");
        break;
    }
    case eTaxAgency:
        e.Str("DisplayName", std::string("California Department of Tax and Fee Administration ") + g.Id());
        e.Bool("TaxTrackedOnSales", true);
        e.Bool("TaxTrackedOnPurchases", false);
        break;
    case eTaxCode:
        // Index 0 is TAX and index 1 is NON, the codes that sales lines name; the constructor
        // never makes the first two inactive.
        e.Str("Name", g.Named(g.index == 0 ? "TAX" : g.index == 1 ? "NON" : "Tax code " + g.Id()));
        e.Str("Description", g.index == 1 ? "Non-taxable" : "Taxable");
        e.Bool("Active", !g.Inactive());
        e.Bool("Taxable", g.index != 1);
        e.Bool("TaxGroup", g.index > 1);
        e.Begin("SalesTaxRateList");
        e.BeginList("TaxRateDetail");
        e.BeginItem();
        e.Ref("TaxRateRef", std::to_string(g.RefIndex(eTaxRate, 1) + 1));
        e.Str("TaxTypeApplicable", "TaxOnAmount");
        e.Int("TaxOrder", 0);
        e.EndItem();
        e.EndList();
        e.End();
        break;
    case eTaxRate:
        e.Str("Name", g.Named("California " + std::to_string(7 + g.index % 3) + "% " + g.Id()));
        e.Bool("Active", !g.Inactive());
        e.Int("RateValue", 7 + g.index % 3);
        e.Ref("AgencyRef", std::to_string(g.RefIndex(eTaxAgency, 1) + 1));
        e.Str("SpecialTaxType", "NONE");
        e.Str("DisplayType", "ReadOnly");
        break;
    case eCompanyCurrency:
        // The constructor keeps the currency count within the number of codes, so the modulo
        // leaves the index unchanged.
        e.Str("Code", kCurrencyCodes[static_cast<std::size_t>(g.index) % kCurrencyCodes.size()]);
        e.Str("Name", kCurrencyNames[static_cast<std::size_t>(g.index) % kCurrencyNames.size()]);
        e.Bool("Active", true);
        break;
    case eBudget:
        e.Str("Name", g.Named("Budget FY" + std::to_string(2020 + g.index)));
        e.Str("StartDate", std::to_string(2020 + g.index) + "-01-01");
        e.Str("EndDate", std::to_string(2020 + g.index) + "-12-31");
        e.Str("BudgetType", "ProfitAndLoss");
        e.Str("BudgetEntryType", "Monthly");
        e.Bool("Active", !g.Inactive());
        e.BeginList("BudgetDetail");
        for (int month = 1; month <= 12; ++month) {
            char date[32];
            // %04ld matches the long value of 2020 + index, giving dates such as "2021-03-01".
            std::snprintf(date, sizeof date, "%04ld-%02d-01", 2020 + g.index, month);
            e.BeginItem();
            e.Str("BudgetDate", date);
            e.Money("Amount", g.rng.Between(10000, 900000));
            e.Ref("AccountRef", std::to_string(g.RefIndex(eAccount, month) + 1));
            e.EndItem();
        }
        e.EndList();
        break;
    default:
        break;
    }
}

// The content is fixed; only MultiCurrencyEnabled follows the company.
void PreferencesRecord(Emitter& e, bool multicurrency)
{
    e.Str("Id", "1");
    e.Str("SyncToken", "6");
    e.Begin("MetaData");
    e.Str("CreateTime", "2019-01-02T09:15:30-08:00");
    e.Str("LastUpdatedTime", "2024-11-05T16:40:12-08:00");
    e.End();
    e.Begin("AccountingInfoPrefs");
    e.Bool("TrackDepartments", true);
    e.Str("DepartmentTerminology", "Location");
    e.Str("ClassTrackingPerTxn", "false");
    e.Bool("ClassTrackingPerTxnLine", true);
    e.Str("CustomerTerminology", "Customers");
    e.End();
    e.Begin("ProductAndServicesPrefs");
    e.Bool("ForSales", true);
    e.Bool("ForPurchase", true);
    e.Bool("QuantityWithPriceAndRate", true);
    e.Bool("QuantityOnHand", true);
    e.End();
    e.Begin("SalesFormsPrefs");
    e.BeginList("CustomField");
    e.BeginItem();
    // A custom field list nested in a list item. XML writes
    // <CustomField><CustomField>...</CustomField><CustomField>...</CustomField></CustomField>,
    // while JSON writes an array holding one object that holds an array.
    e.BeginList("CustomField");
    e.BeginItem();
    e.Str("Name", "SalesFormsPrefs.UseSalesCustom1");
    e.Str("Type", "BooleanType");
    e.Bool("BooleanValue", true);
    e.EndItem();
    e.BeginItem();
    e.Str("Name", "SalesFormsPrefs.SalesCustomName1");
    e.Str("Type", "StringType");
    e.Str("StringValue", "Crew #");
    e.EndItem();
    e.EndList();
    e.EndItem();
    e.EndList();
    e.Bool("AllowDeposit", true);
    e.Bool("AllowDiscount", true);
    e.Bool("AllowShipping", false);
    e.Ref("DefaultTerms", "3");
    e.Str("DefaultCustomerMessage", "Thank you for your business and have a great day!");
    e.End();
    e.Begin("EmailMessagesPrefs");
    e.Begin("InvoiceMessage");
    e.Str("Subject", "Invoice from Tallykeep Sandbox");
    e.Str("Message", "Dear customer,\r\n\r\nYour invoice is attached.\r\n\r\nThank you, \"the team\".");
    e.End();
    e.End();
    e.Begin("VendorAndPurchasesPrefs");
    e.Bool("TrackingByCustomer", true);
    e.Bool("BillableExpenseTracking", true);
    e.End();
    e.Begin("TimeTrackingPrefs");
    e.Bool("UseServices", true);
    e.Str("WorkWeekStartDate", "Monday");
    e.Bool("MarkTimeEntriesBillable", true);
    e.End();
    e.Begin("TaxPrefs");
    e.Bool("UsingSalesTax", true);
    e.Ref("TaxGroupCodeRef", "2");
    e.End();
    e.Begin("CurrencyPrefs");
    e.Bool("MultiCurrencyEnabled", multicurrency);
    e.Ref("HomeCurrency", "USD");
    e.End();
    e.Begin("ReportPrefs");
    e.Str("ReportBasis", "Accrual");
    e.Str("CalcAgingReportFromTxnDate", "false");
    e.End();
    e.Begin("OtherPrefs");
    e.BeginList("NameValue");
    for (auto [name, value] : {std::pair{"SalesFormsPrefs.DefaultCustomerMessage", "Thank you!"},
                               std::pair{"VendorAndPurchasesPrefs.UseProgressInvoicing", "false"},
                               std::pair{"DTMaxNumTrackingAllowed", "12"}}) {
        e.BeginItem();
        e.Str("Name", name);
        e.Str("Value", value);
        e.EndItem();
    }
    e.EndList();
    e.End();
}

void CompanyInfoRecord(Emitter& e, const std::string& name)
{
    e.Str("Id", "1");
    e.Str("SyncToken", "4");
    e.Begin("MetaData");
    e.Str("CreateTime", "2019-01-02T09:15:30-08:00");
    e.Str("LastUpdatedTime", "2024-11-05T16:40:12-08:00");
    e.End();
    e.Str("CompanyName", name);
    e.Str("LegalName", name);
    // The three addresses are identical apart from their element name.
    for (const char* addr : {"CompanyAddr", "CustomerCommunicationAddr", "LegalAddr"}) {
        e.Begin(addr);
        e.Str("Id", "1");
        e.Str("Line1", "2500 Garcia Ave");
        e.Str("City", "Mountain View");
        e.Str("Country", "US");
        e.Str("CountrySubDivisionCode", "CA");
        e.Str("PostalCode", "94043");
        e.End();
    }
    e.Begin("PrimaryPhone");
    e.Str("FreeFormNumber", "(650)944-4444");
    e.End();
    e.Str("CompanyStartDate", "2019-01-02");
    e.Str("FiscalYearStartMonth", "January");
    e.Str("Country", "US");
    e.Begin("Email");
    e.Str("Address", "donotreply@example.com");
    e.End();
    e.Empty("WebAddr");
    e.Str("SupportedLanguages", "en");
    e.BeginList("NameValue");
    for (auto [n, v] :
         {std::pair{"NeoEnabled", "true"}, std::pair{"IndustryType", "Landscaping Services"},
          std::pair{"SubscriptionStatus", "PAID"}, std::pair{"OfferingSku", "QuickBooks Online Plus"}}) {
        e.BeginItem();
        e.Str("Name", n);
        e.Str("Value", v);
        e.EndItem();
    }
    e.EndList();
}

// A written value as the answers write it. References (a "...Ref" of a value and perhaps a name)
// are written as the generated records write theirs, so that XML has them as attributes.
void EmitMembers(Emitter& e, const BodyNode& object);

// Replays a parsed write body through the emitter, member by member, so written records come out
// in the same shapes as generated ones.
void EmitValue(Emitter& e, const std::string& name, const BodyNode& v)
{
    switch (v.kind) {
    // A null member writes nothing at all.
    case BodyNode::Kind::Null:
        return;
    case BodyNode::Kind::Bool:
        e.Bool(name, v.text == "true");
        return;
    case BodyNode::Kind::Number:
        // Numbers keep their text as written, so "12.50" is not reformatted as money.
        e.Number(name, v.text);
        return;
    case BodyNode::Kind::String:
        e.Str(name, v.text);
        return;
    case BodyNode::Kind::Object: {
        if (v.members.empty()) {
            e.Empty(name);
            return;
        }
        // An object counts as a reference only when its name ends in "Ref", it has a value, and
        // every member is a string value or name. {"value":"3","name":"Net 30"} under SalesTermRef
        // qualifies, while an EntityRef with a type member stays a nested aggregate.
        const bool reference =
            name.size() > 3 && name.compare(name.size() - 3, 3, "Ref") == 0 && v.Find("value") &&
            std::all_of(v.members.begin(), v.members.end(), [](const auto& m) {
                return (m.first == "value" || m.first == "name") && m.second.kind == BodyNode::Kind::String;
            });
        if (reference) {
            e.Ref(name, v.Text("value"), v.Text("name"));
            return;
        }
        e.Begin(name);
        EmitMembers(e, v);
        e.End();
        return;
    }
    case BodyNode::Kind::Array:
        e.BeginList(name);
        // Array items that are not objects are dropped; an empty array writes [] in JSON and
        // nothing in XML.
        for (const auto& [unused, item] : v.members) {
            if (item.IsObject()) {
                e.BeginItem();
                EmitMembers(e, item);
                e.EndItem();
            }
        }
        e.EndList();
        return;
    }
}

void EmitMembers(Emitter& e, const BodyNode& object)
{
    for (const auto& [name, value] : object.members) {
        EmitValue(e, name, value);
    }
}

// A record served from what was written. Name lists answer their Active state as the company has
// it (days of activity may have changed it since); Attachables get fresh addresses of their file.
void WrittenOut(const Company& company, Emitter& e, int entity, long index, const RecordChange& c,
                const AnswerContext* context)
{
    // Id, SyncToken and MetaData are rebuilt here rather than taken from the body, which holds
    // only the written fields.
    const WrittenRecord& w = *c.written;
    e.BeginRecord(ResponseName(entity));
    e.Str("Id", company.IdOf(entity, index));
    // Edits after the write add to the stored token: a record written with token 3 at edit 2
    // answers 5 at edit 4.
    e.Str("SyncToken", std::to_string(w.syncToken + (c.edits - w.editsAtWrite)));
    e.Begin("MetaData");
    e.Str("CreateTime", w.createTime);
    e.Str("LastUpdatedTime", StampText(c.updated));
    e.End();
    const bool active = Company::HasActiveField(entity);
    const AttachmentSpec spec = entity == eAttachable ? company.Attachment(index) : AttachmentSpec{};
    for (const auto& [name, value] : w.body.members) {
        // Active follows the company's current state, not the written value, for every entity that
        // has the field.
        if (active && name == "Active") {
            e.Bool("Active", !company.IsInactive(entity, index));
            continue;
        }
        EmitValue(e, name, value);
        // Download addresses go right after Size, where a generated Attachable has them.
        if (entity == eAttachable && name == "Size" && spec.hasFile && context) {
            e.Str("FileAccessUri", "/v3/company/" + context->realm + "/download/" + spec.id);
            if (context->fileUrl) {
                e.Str("TempDownloadUri", context->fileUrl(spec.id));
            }
        }
    }
    e.EndRecord();
}

void Record(const Company& company, std::uint64_t seed, Emitter& e, int entity, long index,
            const AnswerContext* context)
{
    // A written body wins over generation for every entity, RecurringTransaction included.
    if (const RecordChange* c = company.ChangeOf(entity, index); c && c->written) {
        WrittenOut(company, e, entity, index, *c, context);
        return;
    }
    // RecurringTransaction opens its own wrapped record, so it bypasses the BeginRecord below.
    if (entity == eRecurringTransaction) {
        RecurringTransaction(company, seed, e, index, context);
        return;
    }
    Gen g{company, seed, e, Rng(seed, entity, index), entity, index, context};
    e.BeginRecord(ResponseName(entity));
    switch (entity) {
    case eCustomer:
        NameParty(g, true);
        break;
    case eVendor:
        NameParty(g, false);
        break;
    case eEmployee:
        Employee(g);
        break;
    case eInvoice:
    case eEstimate:
    case eCreditMemo:
    case eSalesReceipt:
    case eRefundReceipt:
        Sales(g);
        break;
    case ePurchase:
    case eBill:
    case ePurchaseOrder:
    case eVendorCredit:
        Purchases(g);
        break;
    case eJournalEntry:
        JournalEntry(g);
        break;
    case ePayment:
        Payment(g, false);
        break;
    case eBillPayment:
        Payment(g, true);
        break;
    case eDeposit:
        Deposit(g);
        break;
    case eTransfer:
        Transfer(g);
        break;
    case eTimeActivity:
        TimeActivity(g);
        break;
    case eAccount:
        Account(g);
        break;
    case eItem:
        Item(g);
        break;
    case eAttachable:
        Attachable(g);
        break;
    case eCreditCardPayment:
        CreditCardPayment(g);
        break;
    case eCustomerType:
        CustomerType(g);
        break;
    case eTaxPayment:
        TaxPayment(g);
        break;
    case eReimburseCharge:
        ReimburseCharge(g);
        break;
    default:
        Simple(g);
        break;
    }
    e.EndRecord();
}

const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Opens the root element with the answer's time and leaves it open; each caller appends its body
// and then "</IntuitResponse>".
std::string XmlOpen(const std::string& time)
{
    std::string out = kXmlHead;
    out += "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"";
    out += time;
    out += "\">";
    return out;
}

} // namespace

const std::vector<std::string>& AllEntities()
{
    return kEntities;
}

// A case-insensitive linear search over the entity names, so "invoice" and "INVOICE" both give the
// Invoice index. An unknown name gives -1.
int EntityIndex(std::string_view name)
{
    for (std::size_t i = 0; i < kEntities.size(); ++i) {
        const std::string& e = kEntities[i];
        if (e.size() == name.size() && std::equal(e.begin(), e.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Credit card payments answer under CreditCardPaymentTxn; every other entity answers under its
// list name.
const std::string& ResponseName(int entity)
{
    static const std::string creditCardPayment = "CreditCardPaymentTxn";
    return entity == eCreditCardPayment ? creditCardPayment : kEntities[static_cast<std::size_t>(entity)];
}

// Builds the company from its options: counts from the preset and the overrides, the currency and
// attachment adjustments, and then the generated inactive lists. No record is generated here;
// records are produced only when asked for.
Company::Company(const SandboxOptions& options)
    : m_seed(options.seed), m_size(options.size), m_multicurrency(options.multicurrency),
      m_inactive(static_cast<std::size_t>(kEntityCount)), m_extraSizes(options.extraAttachmentSizes),
      m_changes(static_cast<std::size_t>(kEntityCount)), m_added(static_cast<std::size_t>(kEntityCount), 0),
      m_deleted(static_cast<std::size_t>(kEntityCount), 0),
      m_deactivated(static_cast<std::size_t>(kEntityCount), 0)
{
    const CompanySize size = options.size;
    const Counts& preset = size == CompanySize::Tiny    ? kTiny
                           : size == CompanySize::Small ? kSmall
                           : size == CompanySize::Demo  ? kDemo
                                                        : kLarge;
    m_counts.assign(preset.begin(), preset.end());
    // Overrides count by entity name, case-insensitively. i > 0 excludes unknown names and
    // CompanyInfo, Preferences and ExchangeRate cannot be set, and negative counts become 0.
    for (const auto& [name, count] : options.entityCounts) {
        const int i = EntityIndex(name);
        if (i > 0 && i != ePreferences && i != eExchangeRate) {
            m_counts[static_cast<std::size_t>(i)] = std::max(0L, count);
        }
    }
    // A company that is not multicurrency has no company currencies, as Preferences says; one
    // that is has at least two, and at most one of each known code.
    long& currencies = m_counts[eCompanyCurrency];
    // Example: a multicurrency company asking for 0 currencies gets 2, and one asking for 20 gets
    // 10. Without multicurrency, any count becomes 0.
    currencies = m_multicurrency ? std::clamp(currencies, 2L, static_cast<long>(kCurrencyCodes.size())) : 0;
    // One exchange rate per company currency.
    m_counts[eExchangeRate] = currencies;
    // Negative extra sizes become 0.
    for (long long& extra : m_extraSizes) {
        extra = std::max(0LL, extra);
    }
    // Extra attachments take the indexes right after the preset ones, which GeneratedAttachment
    // relies on to tell them apart.
    m_counts[eAttachable] += static_cast<long>(m_extraSizes.size());
    // Transactions post to the chart of accounts, so no company has fewer accounts than it.
    m_counts[eAccount] = std::max(m_counts[eAccount], chart::kChartSize);

    // Inactive records: 5-10 % of each name list of at least 3, spread over the Ids (one in each
    // of as many equal stretches), never the first two (TaxCode's TAX and NON, ...) nor an account
    // of the chart that transactions post to.
    for (int entity = 0; entity < kEntityCount; ++entity) {
        const long n = m_counts[static_cast<std::size_t>(entity)];
        if (!IsNameList(entity) || n < 3) {
            continue;
        }
        Rng rng(m_seed ^ 0xAC71BEull, entity, 0);
        // Example: 1000 customers and a draw of 7 give 70 inactive records; a list of 5 still gets
        // at least 1.
        long target = std::max(1L, n * rng.Between(5, 10) / 100);
        if ((entity == eCustomer || entity == eVendor || entity == eItem) && n >= 10) {
            // With two or more inactive records, IsRenamed's alternation gives at least one
            // renamed record and one that is inactive without a rename.
            target = std::max(2L, target);
        }
        // The first two indexes stay active; for accounts, the whole chart that transactions post
        // to stays active.
        const long kept = entity == eAccount ? chart::kChartSize : 2;
        const long span = std::max(0L, n - kept);
        // A list with nothing past the kept indexes gets no inactive records.
        target = std::min(target, span);
        auto& list = m_inactive[static_cast<std::size_t>(entity)];
        for (long b = 0; b < target; ++b) {
            // Taking one pick in each of `target` equal stretches keeps the list strictly
            // increasing, as the binary searches in IsInactive and IsRenamed need. Example: 100
            // records, 2 kept and a target of 7 make the first stretch cover indexes 2 to 15.
            list.push_back(rng.Between(kept + span * b / target, kept + span * (b + 1) / target - 1));
        }
    }
}

bool Company::HasActiveField(int entity)
{
    // Name lists, plus CustomerType and CompanyCurrency, write an Active field.
    return IsNameList(entity) || entity == eCustomerType || entity == eCompanyCurrency;
}

bool Company::IsNameList(int entity)
{
    // The entities whose records can be generated inactive.
    switch (entity) {
    case eAccount:
    case eBudget:
    case eClass:
    case eCustomer:
    case eDepartment:
    case eEmployee:
    case eItem:
    case ePaymentMethod:
    case eTaxCode:
    case eTaxRate:
    case eTerm:
    case eVendor:
        return true;
    default:
        return false;
    }
}

bool Company::IsInactive(int entity, long index) const
{
    const RecordChange* c = ChangeOf(entity, index);
    // A change that deactivated or reactivated the record decides; otherwise the generated list
    // does.
    if (c && (c->deactivated || c->reactivated)) {
        return c->deactivated;
    }
    const auto& list = m_inactive[static_cast<std::size_t>(entity)];
    return std::binary_search(list.begin(), list.end(), index);
}

long Company::Count(int entity) const
{
    const auto e = static_cast<std::size_t>(entity);
    // Count excludes deleted records and IndexEnd includes them. Indexes are never reused, so a
    // deleted Id stays taken.
    return m_counts[e] + m_added[e] - m_deleted[e];
}

long Company::IndexEnd(int entity) const
{
    const auto e = static_cast<std::size_t>(entity);
    return m_counts[e] + m_added[e];
}

const RecordChange* Company::ChangeOf(int entity, long index) const
{
    const auto& changes = m_changes[static_cast<std::size_t>(entity)];
    // Most entities have no changes, so the map lookup is skipped.
    if (changes.empty()) {
        return nullptr;
    }
    const auto it = changes.find(index);
    return it == changes.end() ? nullptr : &it->second;
}

bool Company::Exists(int entity, long index) const
{
    // Any index below IndexEnd exists unless a change deleted it.
    if (index < 0 || index >= IndexEnd(entity)) {
        return false;
    }
    const RecordChange* c = ChangeOf(entity, index);
    return !c || !c->deleted;
}

// A Selection holds either the matching indexes (inclusive) or the indexes excluded from the whole
// range. In both forms, total is the number of matches, which QueryPage uses for paging.
Company::Selection Company::Select(int entity, ActiveFilter filter) const
{
    Selection s;
    const auto& changes = m_changes[static_cast<std::size_t>(entity)];
    // The generated inactive records, without those a write made active again.
    std::vector<long> stillInactive;
    const std::vector<long>* generated = &m_inactive[static_cast<std::size_t>(entity)];
    // The generated list is copied only when some change reactivated a record.
    if (std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.second.reactivated; })) {
        for (long i : *generated) {
            const RecordChange* c = ChangeOf(entity, i);
            if (!c || !c->reactivated) {
                stillInactive.push_back(i);
            }
        }
        generated = &stillInactive;
    }
    const auto& inactive = *generated;
    // For inactive only: the generated inactive records that still exist, plus those a change
    // deactivated without deleting, sorted and each listed once.
    if (filter == ActiveFilter::InactiveOnly) {
        s.inclusive = true;
        for (long i : inactive) {
            if (Exists(entity, i)) {
                s.indexes.push_back(i);
            }
        }
        for (const auto& [i, c] : changes) {
            if (c.deactivated && !c.deleted) {
                s.indexes.push_back(i);
            }
        }
        std::sort(s.indexes.begin(), s.indexes.end());
        s.indexes.erase(std::unique(s.indexes.begin(), s.indexes.end()), s.indexes.end());
        s.total = static_cast<long>(s.indexes.size());
        return s;
    }
    for (const auto& [i, c] : changes) {
        // Deleted records are always excluded; deactivated ones are excluded unless the filter is
        // All.
        if (c.deleted || (filter != ActiveFilter::All && c.deactivated)) {
            s.indexes.push_back(i);
        }
    }
    // The generated inactive records join the exclusions unless the filter is All. inplace_merge
    // needs both halves already sorted, and unique then drops records that appear in both.
    if (filter != ActiveFilter::All) {
        const auto middle = static_cast<std::ptrdiff_t>(s.indexes.size());
        s.indexes.insert(s.indexes.end(), inactive.begin(), inactive.end());
        std::inplace_merge(s.indexes.begin(), s.indexes.begin() + middle, s.indexes.end());
        s.indexes.erase(std::unique(s.indexes.begin(), s.indexes.end()), s.indexes.end());
    }
    // Example: an IndexEnd of 100 with 8 exclusions gives 92 matches.
    s.total = IndexEnd(entity) - static_cast<long>(s.indexes.size());
    return s;
}

bool Company::IsRenamed(int entity, long index) const
{
    const auto& list = m_inactive[static_cast<std::size_t>(entity)];
    const auto it = std::lower_bound(list.begin(), list.end(), index);
    // Records at even positions of the generated inactive list (first, third, and so on) get "
    // (deleted)" added to their name. Only the generated list is consulted, so a reactivation
    // leaves the name as it is.
    return it != list.end() && *it == index && (it - list.begin()) % 2 == 0;
}

long Company::CountMatching(int entity, ActiveFilter filter) const
{
    return Select(entity, filter).total;
}

std::vector<std::string> Company::ForeignCurrencies() const
{
    std::vector<std::string> codes;
    // The company's currencies are the first Count codes of the table.
    for (long i = 0; i < Count(eCompanyCurrency); ++i) {
        codes.emplace_back(kCurrencyCodes[static_cast<std::size_t>(i)]);
    }
    return codes;
}

namespace {

// A QueryResponse of `n` records from the `first` (0-based) on, written by `records`. Single-record
// types carry no startPosition.
template <typename Records> std::string QueryDocument(bool json, const std::string& name, bool single,
                                                      long first, long n, const std::string& time,
                                                      Records&& records)
{
    // Reserves about 1400 bytes per record plus the envelope up front.
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * 1400 + 256);
    if (json) {
        out += "{\"QueryResponse\":{";
        // An empty page writes an empty QueryResponse, with no startPosition or maxResults.
        if (n > 0) {
            out += '"';
            out += name;
            out += "\":[";
            JsonEmitter e(out);
            records(e);
            out += "],";
            if (!single) {
                // startPosition is 1-based, hence first + 1.
                out += "\"startPosition\":" + std::to_string(first + 1) + ",";
            }
            out += "\"maxResults\":" + std::to_string(n);
        }
        out += "},\"time\":\"" + time + "\"}";
    } else {
        out += XmlOpen(time);
        if (n > 0) {
            out += "<QueryResponse";
            if (!single) {
                out += " startPosition=\"" + std::to_string(first + 1) + "\"";
            }
            out += " maxResults=\"" + std::to_string(n) + "\">";
            XmlEmitter e(out);
            records(e);
            out += "</QueryResponse>";
        } else {
            out += "<QueryResponse/>";
        }
        out += "</IntuitResponse>";
    }
    return out;
}

} // namespace

std::string Company::QueryPage(bool json, int entity, ActiveFilter filter, long start, long max,
                               const AnswerContext& context) const
{
    // CompanyInfo and Preferences always answer their one record, whatever the filter, start or
    // max.
    const bool single = entity == eCompanyInfo || entity == ePreferences;
    const Selection selection = single ? Selection{} : Select(entity, filter);
    const long total = selection.total;
    // start is 1-based; a zero or negative start counts as 1.
    const long first = single ? 0 : std::max(0L, start - 1);
    // Example: 25 matches, start 21 and max 10 give first 20 and n = min(25, 30) - 20 = 5.
    const long n = single ? 1 : std::max(0L, std::min(total, first + max) - first);
    // Index of the first matching record of the page; records stay in Id order whatever the filter.
    long index = first;
    if (!single && n > 0) {
        // With an inclusive list, the page's first record is read directly. Otherwise index starts
        // at first, and each excluded index at or below it moves it on by one. Exclusions {1, 3}
        // with first 2 move it to 3 and then 4, the third matching record.
        if (selection.inclusive) {
            index = selection.indexes[static_cast<std::size_t>(first)];
        } else {
            for (long skipped : selection.indexes) {
                if (skipped > index) {
                    break;
                }
                ++index;
            }
        }
    }
    // A record matches when its presence in the list equals the list's inclusive flag.
    auto matches = [&](long i) {
        return std::binary_search(selection.indexes.begin(), selection.indexes.end(), i) ==
               selection.inclusive;
    };
    return QueryDocument(json, ResponseName(entity), single, first, n, context.time, [&](Emitter& e) {
        if (single) {
            e.BeginRecord(ResponseName(entity));
            if (entity == eCompanyInfo) {
                CompanyInfoRecord(e, context.companyName);
            } else {
                PreferencesRecord(e, m_multicurrency);
            }
            e.EndRecord();
            return;
        }
        // index carries on from the first match, skipping records that do not match, until n
        // records are written.
        for (long emitted = 0; emitted < n; ++index) {
            if (matches(index)) {
                Record(*this, m_seed, e, entity, index, &context);
                ++emitted;
            }
        }
    });
}

// Maps requested Ids to record indexes, keeping only those that exist and pass the filter. The
// result is sorted and holds each index once, whatever the order or repetition of the Ids.
std::vector<long> Company::IndexesOfIds(int entity, const std::vector<std::string>& ids,
                                        ActiveFilter filter) const
{
    const bool single = entity == eCompanyInfo || entity == ePreferences;
    const long long base = entity == eAttachable ? kAttachableIdBase : 0;
    std::vector<long> indexes;
    for (const std::string& id : ids) {
        // Only the Id exactly as the records write it: decimal without a leading zero.
        if (id.empty() || id.size() > 18 || id[0] == '0' ||
            id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // At most 18 digits fit std::stoll. Subtracting the Attachable base maps "5000000001" to
        // index 0, and smaller Attachable Ids give negative indexes that are dropped below.
        const long long index = std::stoll(id) - base - 1;
        if (single) {
            // The one record of CompanyInfo or Preferences answers only to Id 1.
            if (index == 0) {
                indexes.push_back(0);
            }
            continue;
        }
        if (index < 0 || index >= IndexEnd(entity) || !Exists(entity, static_cast<long>(index))) {
            continue;
        }
        // What Select() would take: inactive records (made so by the web UI or by a day of
        // activity) only when the filter asks for them.
        if (filter == ActiveFilter::All ||
            IsInactive(entity, static_cast<long>(index)) == (filter == ActiveFilter::InactiveOnly)) {
            indexes.push_back(static_cast<long>(index));
        }
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

// Pages over an explicit index list, as IndexesOfIds returns it. For CompanyInfo and Preferences,
// each listed index writes the single record.
std::string Company::QueryPage(bool json, int entity, const std::vector<long>& indexes, long start, long max,
                               const AnswerContext& context) const
{
    const bool single = entity == eCompanyInfo || entity == ePreferences;
    const long total = static_cast<long>(indexes.size());
    const long first = single ? 0 : std::max(0L, start - 1);
    // Paging works as above: start 3 and max 2 over five indexes write the third and fourth.
    const long n = std::max(0L, std::min(total, first + max) - first);
    return QueryDocument(json, ResponseName(entity), single, first, n, context.time, [&](Emitter& e) {
        for (long i = first; i < first + n; ++i) {
            const long index = indexes[static_cast<std::size_t>(i)];
            if (entity == eCompanyInfo) {
                e.BeginRecord(ResponseName(entity));
                CompanyInfoRecord(e, context.companyName);
                e.EndRecord();
            } else if (entity == ePreferences) {
                e.BeginRecord(ResponseName(entity));
                PreferencesRecord(e, m_multicurrency);
                e.EndRecord();
            } else {
                Record(*this, m_seed, e, entity, index, &context);
            }
        }
    });
}

// Answers an exchange rate query for one date, over the company's currencies filtered by source
// code, either as a count or as a page.
std::string Company::ExchangeRates(bool json, const std::string& date,
                                   const std::vector<std::string>& sources, bool count, long start, long max,
                                   const std::string& time) const
{
    std::vector<std::size_t> rates; // indexes into kCurrencyCodes
    for (long i = 0; i < Count(eCompanyCurrency); ++i) {
        const std::string code = kCurrencyCodes[static_cast<std::size_t>(i)];
        // An empty source list selects every company currency.
        if (sources.empty() || std::find(sources.begin(), sources.end(), code) != sources.end()) {
            rates.push_back(static_cast<std::size_t>(i));
        }
    }
    if (count) {
        return CountAnswer(json, static_cast<long>(rates.size()), time);
    }
    const long first = std::max(0L, start - 1);
    const long n = std::max(0L, std::min(static_cast<long>(rates.size()), first + max) - first);
    // The seed is folded with each byte of the date text. A given date therefore always gives the
    // same rates, while another date, or the same date written differently, gives other rates.
    std::uint64_t day = m_seed;
    for (char c : date) {
        day = SplitMix(day) ^ static_cast<unsigned char>(c);
    }
    auto records = [&](Emitter& e) {
        for (long i = first; i < first + n; ++i) {
            const std::size_t k = rates[static_cast<std::size_t>(i)];
            std::uint64_t state = day ^ (k * 0x9E3779B97F4A7C15ull);
            // Within 3 % of the currency's usual rate, in ten-thousandths.
            const long base = kCurrencyRates[k];
            // The draw, 0 to 600 minus 300, moves the rate by up to 3 % of its base: EUR at 10850
            // with a draw of 600 becomes 11175, written "1.1175". The floor of 1 keeps small rates
            // positive.
            const long rate =
                std::max(1L, base + (static_cast<long>(SplitMix(state) % 601) - 300) * base / 10000);
            char digits[32];
            // %04ld pads the ten-thousandths, so 67 is written "0.0067".
            std::snprintf(digits, sizeof digits, "%ld.%04ld", rate / 10000, rate % 10000);
            e.BeginRecord("ExchangeRate");
            e.Str("SyncToken", "0");
            e.Str("AsOfDate", date);
            e.Str("SourceCurrencyCode", kCurrencyCodes[k]);
            e.Str("TargetCurrencyCode", "USD");
            e.Number("Rate", digits);
            e.Begin("MetaData");
            e.Str("LastUpdatedTime", date + "T09:00:00-08:00");
            e.End();
            e.EndRecord();
        }
    };
    std::string out;
    if (json) {
        out += "{\"QueryResponse\":{";
        if (n > 0) {
            out += "\"ExchangeRate\":[";
            JsonEmitter e(out);
            records(e);
            out +=
                "],\"startPosition\":" + std::to_string(first + 1) + ",\"maxResults\":" + std::to_string(n);
        }
        out += "},\"time\":\"" + time + "\"}";
    } else {
        out += XmlOpen(time);
        if (n > 0) {
            out += "<QueryResponse startPosition=\"" + std::to_string(first + 1) + "\" maxResults=\"" +
                   std::to_string(n) + "\">";
            XmlEmitter e(out);
            records(e);
            out += "</QueryResponse>";
        } else {
            out += "<QueryResponse/>";
        }
        out += "</IntuitResponse>";
    }
    return out;
}

// Writes the changed records of each requested entity, in request order, each entity in its own
// QueryResponse.
std::string Company::CdcAnswer(bool json, const std::vector<int>& entities, long long sinceMs, long cap,
                               const AnswerContext& context) const
{
    std::string out;
    if (json) {
        out += "{\"CDCResponse\":[{\"QueryResponse\":[";
    } else {
        out += XmlOpen(context.time);
        out += "<CDCResponse>";
    }
    // One cap covers the whole answer: later entities get what earlier ones left, and nothing once
    // it is spent.
    long left = std::max(0L, cap);
    bool any = false;
    for (int entity : entities) {
        std::vector<ChangedRecord> changed = ChangedSince(entity, sinceMs);
        if (static_cast<long>(changed.size()) > left) {
            changed.resize(static_cast<std::size_t>(left));
        }
        left -= static_cast<long>(changed.size());
        const std::string& name = ResponseName(entity);
        const std::string n = std::to_string(changed.size());
        // An entity without changes writes an empty QueryResponse in XML and nothing in JSON.
        if (changed.empty()) {
            if (!json) {
                out += "<QueryResponse/>";
            }
            continue;
        }
        if (json) {
            // In JSON, each entity with changes is an object keyed by its response name inside the
            // QueryResponse array.
            out += any ? ",{\"" : "{\"";
            out += name;
            out += "\":[";
        } else {
            out += "<QueryResponse startPosition=\"1\" maxResults=\"" + n + "\" totalCount=\"" + n + "\">";
        }
        any = true;
        bool first = true;
        for (const ChangedRecord& c : changed) {
            // A stub stands for a deleted record, so only its Id and the time of the deletion are
            // written.
            if (!c.stub) {
                if (json) {
                    if (!first) {
                        out += ',';
                    }
                    // A fresh JsonEmitter starts without a pending comma, so the commas between
                    // records are written here by hand.
                    JsonEmitter e(out);
                    Record(*this, m_seed, e, entity, c.index, &context);
                } else {
                    XmlEmitter e(out);
                    Record(*this, m_seed, e, entity, c.index, &context);
                }
            } else {
                const std::string id = entity == eAttachable ? std::to_string(kAttachableIdBase + c.index + 1)
                                                             : std::to_string(c.index + 1);
                const std::string stamp = StampText(c.change->updated);
                if (json) {
                    out += first ? "" : ",";
                    out += "{\"domain\":\"QBO\",\"status\":\"Deleted\",\"Id\":\"" + id +
                           "\",\"MetaData\":{\"LastUpdatedTime\":\"" + stamp + "\"}}";
                } else {
                    out += "<" + name + " domain=\"QBO\" status=\"Deleted\"><Id>" + id +
                           "</Id><MetaData><LastUpdatedTime>" + stamp + "</LastUpdatedTime></MetaData></" +
                           name + ">";
                }
            }
            first = false;
        }
        if (json) {
            out += "],\"startPosition\":1,\"maxResults\":" + n + ",\"totalCount\":" + n + "}";
        } else {
            out += "</QueryResponse>";
        }
    }
    if (json) {
        // A JSON answer with no changes at all still holds one empty object.
        out += any ? "]}],\"time\":\"" : "{}]}],\"time\":\"";
        out += context.time;
        out += "\"}";
    } else {
        out += "</CDCResponse></IntuitResponse>";
    }
    return out;
}

std::string Company::IdOf(int entity, long index) const
{
    // Gives the same Ids as Gen::Id().
    return std::to_string((entity == eAttachable ? kAttachableIdBase : 0) + index + 1);
}

long Company::IndexOfId(int entity, std::string_view id) const
{
    // CompanyInfo (index 0), Preferences and out-of-range entities have no index for an Id.
    if (entity <= 0 || entity >= kEntityCount || entity == ePreferences) {
        return -1;
    }
    // Reuses the Id parsing and existence rules of IndexesOfIds, with inactive records included.
    const std::vector<long> found = IndexesOfIds(entity, {std::string(id)}, ActiveFilter::All);
    return found.empty() ? -1 : found.front();
}

// Returns the body a write starts from, along with its create time and sync token. Id, MetaData
// and the fields only answers carry are left out.
BodyNode Company::CurrentBody(int entity, long index, std::string& createTime, long& syncToken) const
{
    if (const RecordChange* c = ChangeOf(entity, index); c && c->written) {
        createTime = c->written->createTime;
        // Follows the same token rule as WrittenOut.
        syncToken = c->written->syncToken + (c->edits - c->written->editsAtWrite);
        BodyNode body = c->written->body;
        if (HasActiveField(entity) && body.Find("Active")) {
            // The stored Active value is replaced by the current state.
            body.Set("Active", BodyNode::Boolean(!IsInactive(entity, index)));
        }
        return body;
    }
    // A generated record: as its JSON answer has it.
    std::string text;
    JsonEmitter e(text);
    // A generated record is rendered as JSON without context, so without download addresses, and
    // then parsed back into a body.
    Record(*this, m_seed, e, entity, index, nullptr);
    BodyNode body;
    std::string error;
    ParseWriteBody(text, body, error);
    if (const BodyNode* meta = body.Find("MetaData")) {
        createTime = meta->Text("CreateTime");
    }
    // The token was written as a string such as "3" and is read back with atol.
    syncToken = std::atol(body.Text("SyncToken").c_str());
    // These are the members the answer writers add themselves: JsonEmitter writes domain and
    // sparse, and WrittenOut writes Id, SyncToken and MetaData.
    for (const char* name : {"domain", "sparse", "Id", "SyncToken", "MetaData"}) {
        body.Remove(name);
    }
    return body;
}

// Writes a single record inside its response envelope, keyed or named by ResponseName.
std::string Company::RecordAnswer(bool json, int entity, long index, const AnswerContext& context) const
{
    std::string out;
    if (json) {
        out += "{\"" + ResponseName(entity) + "\":";
        JsonEmitter e(out);
        Record(*this, m_seed, e, entity, index, &context);
        out += ",\"time\":\"" + context.time + "\"}";
    } else {
        out += XmlOpen(context.time);
        XmlEmitter e(out);
        Record(*this, m_seed, e, entity, index, &context);
        out += "</IntuitResponse>";
    }
    return out;
}

// The Id is escaped because it is the caller's text, not an Id the company made.
std::string Company::DeletedAnswer(bool json, int entity, const std::string& id,
                                   const std::string& time) const
{
    const std::string& name = ResponseName(entity);
    std::string out;
    if (json) {
        out = "{\"" + name + "\":{\"status\":\"Deleted\",\"domain\":\"QBO\",\"Id\":\"";
        AppendJsonEscaped(out, id);
        out += "\"},\"time\":\"" + time + "\"}";
    } else {
        out = XmlOpen(time) + "<" + name + " domain=\"QBO\" status=\"Deleted\"><Id>";
        AppendXmlEscaped(out, id);
        out += "</Id></" + name + "></IntuitResponse>";
    }
    return out;
}

// Writes one AttachableResponse per index, each holding its Attachable, in the order given.
std::string Company::UploadAnswer(bool json, const std::vector<long>& indexes,
                                  const AnswerContext& context) const
{
    std::string out;
    if (json) {
        out += "{\"AttachableResponse\":[";
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            out += i ? ",{\"Attachable\":" : "{\"Attachable\":";
            JsonEmitter e(out);
            Record(*this, m_seed, e, eAttachable, indexes[i], &context);
            out += '}';
        }
        out += "],\"time\":\"" + context.time + "\"}";
    } else {
        out += XmlOpen(context.time);
        for (long index : indexes) {
            out += "<AttachableResponse>";
            XmlEmitter e(out);
            Record(*this, m_seed, e, eAttachable, index, &context);
            out += "</AttachableResponse>";
        }
        out += "</IntuitResponse>";
    }
    return out;
}

// Writes only the total, with no records.
std::string Company::CountAnswer(bool json, long total, const std::string& time) const
{
    const std::string text = std::to_string(total);
    if (json) {
        return "{\"QueryResponse\":{\"totalCount\":" + text + "},\"time\":\"" + time + "\"}";
    }
    return XmlOpen(time) + "<QueryResponse totalCount=\"" + text + "\"/></IntuitResponse>";
}

// Overlays a written record on the generated spec. Uploaded bytes replace the generated file, and
// FileName, Note and Category come from the written body.
AttachmentSpec Company::Attachment(long index) const
{
    AttachmentSpec a = GeneratedAttachment(index);
    const RecordChange* c = ChangeOf(eAttachable, index);
    // Indexes that do not exist, and records never written, keep the generated spec.
    if (a.index < 0 || !c || !c->written) {
        return a;
    }
    const WrittenRecord& w = *c->written;
    // A file remains when the write uploaded one, or when the write kept the generated file and
    // one existed.
    a.hasFile = w.file || (w.keepsGeneratedFile && a.hasFile);
    if (w.file) {
        a.bytes = w.file;
        a.uploadedType = w.fileType;
        a.size = static_cast<long long>(w.file->size());
    }
    // A record without a file keeps no file name and has size 0.
    a.fileName = a.hasFile ? w.body.Text("FileName") : std::string();
    a.note = w.body.Text("Note");
    a.category = w.body.Text("Category");
    if (!a.hasFile) {
        a.size = 0;
    }
    return a;
}

AttachmentSpec Company::GeneratedAttachment(long index) const
{
    AttachmentSpec a;
    // A deleted or out-of-range index returns the default-constructed spec.
    if (!Exists(eAttachable, index)) {
        return a;
    }
    a.index = index;
    a.id = std::to_string(kAttachableIdBase + index + 1);
    a.hasFile = true;
    // Records a day of activity added come after the generated ones and the extra ones, and are
    // small, as most attachments are.
    const bool added = index >= BaseCount(eAttachable);
    // The index ranges are: generated attachments below `generated`, then the extras from the
    // options up to BaseCount, then those a day of activity added.
    const long generated = BaseCount(eAttachable) - static_cast<long>(m_extraSizes.size());
    if (index >= generated && !added) {
        a.size = m_extraSizes[static_cast<std::size_t>(index - generated)];
        // Extras smaller than the smallest PDF become CSV files.
        a.type = a.size >= MinimumSize(FileType::Pdf) ? FileType::Pdf : FileType::Csv;
        a.fileName =
            "extra-" + std::to_string(index - generated + 1) + (a.type == FileType::Pdf ? ".pdf" : ".csv");
        a.category = "Document";
        return a;
    }
    // The first records are the awkward cases a backup must survive, in every company that has them.
    struct Fixed {
        const char* name; // nullptr: note-only
        FileType type;
        long long size;
        const char* note;
    };
    static const std::string longName = [] {
        std::string name = "Quarterly figures";
        // 295 characters plus ".xlsx" make a 300-character name.
        while (name.size() < 295) {
            name += " and notes";
        }
        return name.substr(0, 295) + ".xlsx";
    }();
    // Indexes 0 to 11 are fixed. They include a relative path, a reserved device name, an empty
    // name, a 300-character name, two files of the same name, note-only records and a 2.3 MB scan.
    static const Fixed fixed[] = {
        {"Receipt March 2024 scan.pdf", FileType::Pdf, 48000, "Paid in cash at the counter"},
        {nullptr, FileType::Pdf, 0, "Customer asked for a copy of the signed estimate."},
        {"Reçu café.pdf", FileType::Pdf, 12500, ""},
        {"Site photo 🌻 north bed.jpg", FileType::Jpeg, 34000, ""},
        {"../x.pdf", FileType::Pdf, 2200, ""},
        {"CON", FileType::Csv, 317, ""},
        {"", FileType::Png, 5120, ""},
        {longName.c_str(), FileType::Xlsx, 9000, ""},
        {"invoice.pdf", FileType::Pdf, 20480, "First copy"},
        {"invoice.pdf", FileType::Pdf, 21000, ""},
        {nullptr, FileType::Pdf, 0, "Called the vendor; credit note \"promised\" by Friday.\r\nSecond line."},
        {"Signed contract (scan).pdf", FileType::Pdf, 2300000, ""},
    };
    constexpr long kFixed = static_cast<long>(sizeof fixed / sizeof fixed[0]);
    static constexpr std::array<const char*, 4> notes = {
        "Signed copy", "See e-mail of 3 March", "Original kept on file", "Zoë's photo of the delivery"};
    if (index < kFixed) {
        const Fixed& f = fixed[index];
        a.hasFile = f.name != nullptr;
        a.fileName = f.name ? f.name : "";
        a.type = f.type;
        a.size = f.size;
        a.note = f.note;
    } else {
        Rng rng(m_seed ^ 0xF11Eull, eAttachable, index);
        // A kind below 20 is note-only, 20 to 34 is a file with a note, and 35 or more is a file
        // alone.
        const long kind = rng.Between(0, 99);
        a.hasFile = kind >= 20;
        a.note = kind < 35 ? notes[static_cast<std::size_t>(rng.Between(0, 3))] : "";
        // The cast assumes the five FileType values are 0 to 4, the order MinimumSize also uses.
        a.type = static_cast<FileType>(rng.Between(0, 4));
        if (m_size == CompanySize::Tiny || m_size == CompanySize::Small || added) {
            a.size = rng.Between(200, 50000);
        } else {
            const long roll = rng.Between(0, 99);
            // In larger companies, 90 % of files are up to 500 kB, 9 % up to 5 MB and 1 % from 10
            // to 40 MB. Tiny and Small companies, and records added by a day of activity, stay at
            // 50000 bytes or less.
            a.size = roll < 90   ? rng.Between(1000, 500000)
                     : roll < 99 ? rng.Between(500000, 5000000)
                                 : rng.Between(10000000, 40000000);
        }
        // One CSV in four is shrunk to a few bytes before the minimum below applies.
        if (a.type == FileType::Csv && rng.Between(0, 3) == 0) {
            a.size = rng.Between(3, 200); // a few bytes
        }
        // Formats with a checksum before their end are read twice: big files are PDFs.
        if (a.size > 8000000 && a.type != FileType::Csv) {
            a.type = FileType::Pdf;
        }
        // A size never falls below the smallest valid file of its type.
        a.size = std::max(a.size, MinimumSize(a.type));
        const std::string n = std::to_string(index + 1);
        switch (a.type) {
        case FileType::Pdf:
            a.fileName = "receipt " + n + " (café).pdf";
            break;
        case FileType::Jpeg:
            a.fileName = "photo_" + n + ".jpg";
            break;
        case FileType::Png:
            a.fileName = "scan-" + n + ".png";
            break;
        case FileType::Csv:
            a.fileName = "export-" + n + ".csv";
            break;
        case FileType::Xlsx:
            a.fileName = "figures " + n + ".xlsx";
            break;
        }
    }
    if (!a.hasFile) {
        a.fileName.clear();
        a.size = 0;
        a.category = "Other";
    } else {
        // Images are chosen by type and receipts by name ("eceipt" matches both "Receipt" and
        // "receipt"); other PDFs are documents and the rest are Other.
        a.category = a.type == FileType::Jpeg || a.type == FileType::Png ? "Image"
                     : a.fileName.find("eceipt") != std::string::npos    ? "Receipt"
                     : a.type == FileType::Pdf                           ? "Document"
                                                                         : "Other";
    }
    return a;
}

AttachmentSpec Company::AttachmentById(const std::string& id) const
{
    // Any 1 to 18 digits, leading zeros included, are read as a number.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) {
        return {};
    }
    const long long n = std::stoll(id) - kAttachableIdBase - 1;
    // Indexes past the end give the default spec, and deleted ones get it from
    // GeneratedAttachment.
    if (n < 0 || n >= IndexEnd(eAttachable)) {
        return {};
    }
    return Attachment(static_cast<long>(n));
}

FileStream Company::OpenFile(const AttachmentSpec& spec) const
{
    // Uploaded bytes are streamed as stored. Otherwise the content is generated from the type, the
    // size and a seed made from the company and the index.
    if (spec.bytes) {
        return FileStream(spec.bytes);
    }
    return FileStream(spec.type, spec.size, SplitMixed(m_seed, static_cast<std::uint64_t>(spec.index)),
                      "Tallykeep sandbox attachment " + spec.id);
}

// Writes the CompanyInfo answer under the given company name.
std::string Company::CompanyInfo(bool json, const std::string& companyName, const std::string& time) const
{
    std::string out;
    if (json) {
        out = "{\"CompanyInfo\":";
        JsonEmitter e(out);
        e.BeginRecord("CompanyInfo");
        CompanyInfoRecord(e, companyName);
        e.EndRecord();
        out += ",\"time\":\"" + time + "\"}";
    } else {
        out = XmlOpen(time);
        XmlEmitter e(out);
        e.BeginRecord("CompanyInfo");
        CompanyInfoRecord(e, companyName);
        e.EndRecord();
        out += "</IntuitResponse>";
    }
    return out;
}

std::string Company::Preferences(bool json, const std::string& time) const
{
    std::string out;
    if (json) {
        out = "{\"Preferences\":";
        JsonEmitter e(out);
        e.BeginRecord("Preferences");
        PreferencesRecord(e, m_multicurrency);
        e.EndRecord();
        out += ",\"time\":\"" + time + "\"}";
    } else {
        out = XmlOpen(time);
        XmlEmitter e(out);
        e.BeginRecord("Preferences");
        PreferencesRecord(e, m_multicurrency);
        e.EndRecord();
        out += "</IntuitResponse>";
    }
    return out;
}

// The inverse of CivilFromDays: (1970, 1, 1) gives 0 and (2000, 3, 1) gives 11017. Months must be
// 1 to 12.
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // January and February count toward the previous year, so the leap day falls last.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Counts the day of the year from March 1; the month index is m - 3 from March on and m + 9
    // for January and February.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Formats an instant as Pacific local time with milliseconds, such as
// "2024-01-05T10:20:30.123-08:00".
std::string IntuitTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const std::int64_t utc = ms / 1000;
    const int offset = PacificOffset(utc);
    const std::int64_t local = utc + offset * 3600;
    const long days = static_cast<long>(local / 86400);
    const long sec = static_cast<long>(local % 86400);
    char buf[64];
    // %+03d writes the offset with its sign in three characters, as in -08.
    std::snprintf(buf, sizeof buf, "%sT%02ld:%02ld:%02ld.%03d%+03d:00", DateText(days).c_str(), sec / 3600,
                  sec / 60 % 60, sec % 60, static_cast<int>(ms % 1000), offset);
    return buf;
}

// Message and detail are escaped; type, code and time are inserted as given.
std::string FaultXml(const std::string& type, const std::string& code, const std::string& message,
                     const std::string& detail, const std::string& time)
{
    std::string out = XmlOpen(time);
    out += "<Fault type=\"" + type + "\"><Error code=\"" + code + "\"><Message>";
    AppendXmlEscaped(out, message);
    out += "</Message><Detail>";
    AppendXmlEscaped(out, detail);
    out += "</Detail></Error></Fault></IntuitResponse>";
    return out;
}

// The JSON form, with the same escaping rules.
std::string FaultJson(const std::string& type, const std::string& code, const std::string& message,
                      const std::string& detail, const std::string& time)
{
    std::string out = "{\"Fault\":{\"Error\":[{\"Message\":\"";
    AppendJsonEscaped(out, message);
    out += "\",\"Detail\":\"";
    AppendJsonEscaped(out, detail);
    out += "\",\"code\":\"" + code + "\",\"element\":\"\"}],\"type\":\"" + type + "\"},\"time\":\"" + time +
           "\"}";
    return out;
}

// Fixed text, including its line breaks and indentation.
std::string ThrottleFaultXml(const std::string& time)
{
    return std::string(kXmlHead) + "<IntuitResponse time=\"" + time +
           "\" xmlns=\"http://schema.intuit.com/finance/v3\">\n"
           "  <Fault type=\"SERVICE\">\n"
           "    <Error code=\"3001\">\n"
           "      <Message>message=ThrottleExceeded; errorCode=003001; statusCode=429</Message>\n"
           "      <Detail>The request limit was reached.  Try again later</Detail>\n"
           "    </Error>\n"
           "  </Fault>\n"
           "</IntuitResponse>";
}

std::string AuthenticationFaultXml(const std::string& time)
{
    return std::string(kXmlHead) + "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"" +
           time +
           "\">\n"
           "    <Fault type=\"AuthenticationFault\">\n"
           "        <Error code=\"100\">\n"
           "            <Message>General Authentication Error</Message>\n"
           "            <Detail>AuthenticationErrorGeneral: SRV-110-Authentication Failure , statusCode: "
           "401</Detail>\n"
           "        </Error>\n"
           "    </Fault>\n"
           "</IntuitResponse>";
}

void AppendJsonEscaped(std::string& out, std::string_view text)
{
    // run marks where the bytes not yet copied begin, so each stretch of plain bytes is copied in
    // one append.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above pass unchanged, so UTF-8 text stays as it is.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

void AppendXmlEscaped(std::string& out, std::string_view text)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Apostrophes and line feeds pass unchanged; attributes here are always in double quotes.
        const char* entity = c == '&'    ? "&amp;"
                             : c == '<'  ? "&lt;"
                             : c == '>'  ? "&gt;"
                             : c == '"'  ? "&quot;"
                             : c == '\r' ? "&#13;" // a literal CR would be folded into the LF after it
                                         : nullptr;
        if (entity) {
            out.append(text.data() + run, i - run);
            out += entity;
            run = i + 1;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

// Unlike AppendXmlEscaped, this also escapes apostrophes, and it leaves CR as it is.
std::string HtmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace qbo::detail

// ---------------------------------------------------------------------------------------------
// Accounts and captured records.

namespace qbo::detail {
namespace {

struct ChartAccount {
    const char* name;
    const char* type;
};

// The chart by Id (index + 1): what chart:: in Company.h names.
constexpr std::array<ChartAccount, chart::kChartSize> kChart = {{
    {"Checking", "Bank"},
    {"Savings", "Bank"},
    {"Undeposited Funds", "Other Current Asset"},
    {"Accounts Receivable (A/R)", "Accounts Receivable"},
    {"Inventory Asset", "Other Current Asset"},
    {"Truck", "Fixed Asset"},
    {"Accounts Payable (A/P)", "Accounts Payable"},
    {"Visa", "Credit Card"},
    {"Board of Equalization Payable", "Other Current Liability"},
    {"Opening Balance Equity", "Equity"},
    {"Retained Earnings", "Equity"},
    {"Sales of Product Income", "Income"},
    {"Billable Expense Income", "Income"},
    {"Landscaping Services", "Income"},
    {"Cost of Goods Sold", "Cost of Goods Sold"},
    {"Job Expenses", "Expense"},
}};

// Accounts after the chart repeat these, named with their Id.
constexpr std::array<ChartAccount, 8> kMoreAccounts = {{
    {"Checking", "Bank"},
    {"Accounts Receivable (A/R)", "Accounts Receivable"},
    {"Inventory Asset", "Other Current Asset"},
    {"Truck", "Fixed Asset"},
    {"Accounts Payable (A/P)", "Accounts Payable"},
    {"Opening Balance Equity", "Equity"},
    {"Landscaping Services", "Income"},
    {"Job Expenses", "Expense"},
}};

// Any type not listed, Cost of Goods Sold and Expense included, is classified as an expense.
const char* ClassificationOf(std::string_view type)
{
    if (type == "Bank" || type == "Accounts Receivable" || type == "Other Current Asset" ||
        type == "Fixed Asset") {
        return "Asset";
    }
    if (type == "Accounts Payable" || type == "Credit Card" || type == "Other Current Liability") {
        return "Liability";
    }
    if (type == "Equity") {
        return "Equity";
    }
    if (type == "Income") {
        return "Revenue";
    }
    return "Expense";
}

// Records the values an answer would hold, for the postings of the reports. With a filter, the
// fields it does not keep are skipped with everything inside them.
class CaptureEmitter final : public Emitter {
public:
    // Captures one record into a tree of name and value nodes rooted at `root`. keep, when given,
    // decides by name which members and aggregates are recorded; a null keep records all of them.
    CaptureEmitter(CapturedNode& root, bool (*keep)(std::string_view)) : m_stack{&root}, m_keep(keep) {}
    void BeginRecord(std::string_view entity) override
    {
        // The first record names the root itself instead of becoming a child; a
        // RecurringTransaction root gets the template as its child.
        if (m_stack.size() == 1 && m_stack.back()->name.empty()) {
            m_stack.back()->name = entity;
        } else {
            Begin(entity);
        }
    }
    void EndRecord() override
    {
        // With only the root open and nothing skipped, there is nothing to close.
        if (m_stack.size() > 1 || m_skipping > 0) {
            End();
        }
    }
    void Begin(std::string_view name) override
    {
        // m_skipping counts the depth inside an aggregate that is not kept; everything within it
        // is dropped until the matching End.
        if (m_skipping > 0 || !Kept(name)) {
            ++m_skipping;
            return;
        }
        m_stack.push_back(&Add(name, {}));
    }
    void End() override
    {
        if (m_skipping > 0) {
            --m_skipping;
            return;
        }
        m_stack.pop_back();
    }
    void BeginList(std::string_view name) override { m_lists.push_back(name); }
    void EndList() override { m_lists.pop_back(); }
    void BeginItem() override { Begin(m_lists.back()); }
    void EndItem() override { End(); }
    void Str(std::string_view name, std::string_view value) override { Leaf(name, value); }
    void Int(std::string_view name, long long value) override
    {
        if (Wanted(name)) {
            Add(name, std::to_string(value));
        }
    }
    void Money(std::string_view name, long long cents) override
    {
        if (Wanted(name)) {
            Add(name, MoneyText(cents, false));
        }
    }
    void Bool(std::string_view name, bool value) override { Leaf(name, value ? "true" : "false"); }
    void Ref(std::string_view name, std::string_view value, std::string_view display) override
    {
        if (!Wanted(name)) {
            return;
        }
        CapturedNode& ref = Add(name, value);
        // The display name is kept as a child only when capturing without a filter.
        if (!display.empty() && !m_keep) {
            ref.children.push_back({"name", std::string(display), {}});
        }
    }
    void Empty(std::string_view name) override { Leaf(name, {}); }
    void Number(std::string_view name, std::string_view digits) override { Leaf(name, digits); }
    void BeginWrapped(std::string_view outer, std::string_view inner) override
    {
        BeginRecord(outer);
        Begin(inner);
    }
    // Only the inner record is closed; the outer name stays on the root.
    void EndWrapped() override { End(); }

private:
    bool Kept(std::string_view name) const { return !m_keep || m_keep(name); }
    bool Wanted(std::string_view name) const { return m_skipping == 0 && Kept(name); }
    void Leaf(std::string_view name, std::string_view value)
    {
        if (Wanted(name)) {
            Add(name, value);
        }
    }
    CapturedNode& Add(std::string_view name, std::string_view value)
    {
        auto& children = m_stack.back()->children;
        children.push_back({std::string(name), std::string(value), {}});
        return children.back();
    }
    // Pointers into vectors stay valid: a node's children grow only while it is the innermost.
    std::vector<CapturedNode*> m_stack;
    std::vector<std::string_view> m_lists;
    bool (*m_keep)(std::string_view);
    int m_skipping = 0;
};

} // namespace

const CapturedNode* CapturedNode::Find(std::string_view child) const
{
    // Returns the first child of that name, or null.
    for (const CapturedNode& c : children) {
        if (c.name == child) {
            return &c;
        }
    }
    return nullptr;
}

std::string CapturedNode::Text(std::string_view child) const
{
    const CapturedNode* c = Find(child);
    return c ? c->value : std::string();
}

// Returns all children of that name, in the order they were emitted.
std::vector<const CapturedNode*> CapturedNode::All(std::string_view child) const
{
    std::vector<const CapturedNode*> out;
    for (const CapturedNode& c : children) {
        if (c.name == child) {
            out.push_back(&c);
        }
    }
    return out;
}

AccountInfo Company::AccountAt(long index) const
{
    // Indexes below the chart size take the chart's names. Later ones cycle through the eight
    // extra kinds with their Id added: index 16 is "Checking 17" and index 23 is "Job Expenses
    // 24".
    const bool charted = index < chart::kChartSize;
    const ChartAccount& a = charted ? kChart[static_cast<std::size_t>(index)]
                                    : kMoreAccounts[static_cast<std::size_t>(index % 8)];
    AccountInfo info;
    info.id = index + 1;
    info.name = a.name;
    if (!charted) {
        info.name += " " + std::to_string(index + 1);
    }
    // Inactive accounts at even positions of the generated list get " (deleted)", as IsRenamed
    // decides.
    if (IsRenamed(eAccount, index)) {
        info.name += " (deleted)";
    }
    info.accountType = a.type;
    info.classification = ClassificationOf(a.type);
    return info;
}

// Captures without context, so no download addresses are written; keep filters members as
// CaptureEmitter describes.
CapturedNode Company::Capture(int entity, long index, bool (*keep)(std::string_view)) const
{
    CapturedNode root;
    CaptureEmitter e(root, keep);
    Record(*this, m_seed, e, entity, index, nullptr);
    return root;
}

} // namespace qbo::detail
