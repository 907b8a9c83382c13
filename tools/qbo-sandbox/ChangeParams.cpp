/*
 * Turns raw change data capture and clock-advance parameters into checked values: changedSince
 * text becomes UTC milliseconds, an entity list becomes distinct entity indexes, and day and
 * change counts fill an AdvanceRequest. Local helpers do the character work, while EntityIndex,
 * DaysFromCivil and PacificOffsetHours supply the names, the calendar and the time zone. No
 * company state is read or changed.
 */
#include "ChangeParams.h"

#include "Company.h"

#include <algorithm>
#include <string_view>

namespace qbo::detail {
namespace {

// Exactly `n` digits at `pos`.
bool Digits(std::string_view text, std::size_t pos, std::size_t n, long& out)
{
    // Length is checked before any character is read, so a text too short for the field fails
    // instead of reading past its end.
    if (pos + n > text.size()) {
        return false;
    }
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool LeapYear(long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// A whole number of at most 9 digits, nothing else.
bool WholeNumber(const std::string& text, long& out)
{
    // Nine digits stay below 10^9, within the range of any long; an empty text is refused rather
    // than read as 0.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    long n = 0;
    // `out` is assigned only after every character has proved a digit, so a failed read leaves the
    // caller's value as it was.
    return Digits(text, 0, text.size(), n) && (out = n, true);
}

std::string Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool IsJournalCode(std::string_view name)
{
    constexpr std::string_view kName = "journalcode";
    return name.size() == kName.size() &&
           std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

} // namespace

bool ParseChangedSince(const std::string& text, long long& ms)
{
    const std::string_view t(text);
    long y = 0, mo = 0, d = 0;
    if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
        !Digits(t, 8, 2, d)) {
        return false;
    }
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gains a day in leap years: 2024-02-29 passes and 2023-02-29 fails; year 0000 is
    // refused.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] + (mo == 2 && LeapYear(y) ? 1 : 0)) {
        return false;
    }
    long h = 0, mi = 0, s = 0, fraction = 0;
    std::size_t pos = 10;
    if (pos < t.size()) {
        // The time must be exactly "Thh:mm:ss", so 24:00:00 and a second of 60 fail. The first
        // Digits call proves that three characters exist, and the size test then guards the reads
        // of the colons.
        if (t[pos] != 'T' || !Digits(t, pos + 1, 2, h) || t.size() < pos + 9 || t[pos + 3] != ':' ||
            !Digits(t, pos + 4, 2, mi) || t[pos + 6] != ':' || !Digits(t, pos + 7, 2, s) || h > 23 ||
            mi > 59 || s > 59) {
            return false;
        }
        pos += 9;
        if (pos < t.size() && t[pos] == '.') {
            // Milliseconds count; finer digits are read and dropped.
            std::size_t digits = 0;
            // Every fraction digit is consumed but only the first three are kept: ".0825" leaves
            // 82.
            for (++pos; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos, ++digits) {
                if (digits < 3) {
                    fraction = fraction * 10 + (t[pos] - '0');
                }
            }
            if (digits == 0 || digits > 9) {
                return false;
            }
            // ".5" becomes 500 milliseconds and ".08" becomes 80.
            for (; digits < 3; ++digits) {
                fraction *= 10;
            }
        }
    }
    const long long local =
        static_cast<long long>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) *
            86400 +
        h * 3600 + mi * 60 + s;
    long long utc = 0;
    // Example: "2023-08-01T12:00:00" falls in daylight time, offset -7, and means 19:00 UTC; a
    // bare "2015-11-28" gets -8 and means 08:00 UTC.
    if (pos == t.size()) {
        // No offset: the company's own time. The offset of the instant 8 hours on picks summer
        // time a few hours off at the changeover nights, which no caller can tell apart.
        utc = local - PacificOffsetHours(local + 8 * 3600) * 3600LL;
    } else if (t[pos] == 'Z' && pos + 1 == t.size() && pos > 10) {
        // "Z" counts only as the last character after a time, so "2015-11-28Z" fails, and so does
        // a date alone with a signed offset.
        utc = local;
    } else if ((t[pos] == '+' || t[pos] == '-') && pos > 10) {
        long oh = 0, om = 0;
        const std::size_t rest = t.size() - pos;
        // The offset is "+hh:mm" in six characters or "+hhmm" in five; hours above 14 fail.
        const bool colon = rest == 6 && t[pos + 3] == ':';
        if (!(rest == 6 ? colon : rest == 5) || !Digits(t, pos + 1, 2, oh) ||
            !Digits(t, pos + (colon ? 4 : 3), 2, om) || oh > 14 || om > 59) {
            return false;
        }
        const long long offset = (oh * 3600 + om * 60) * (t[pos] == '-' ? -1 : 1);
        // "-07:00" gives -25200, so 10:00 local becomes 17:00 UTC.
        utc = local - offset;
    } else {
        return false;
    }
    ms = utc * 1000 + fraction;
    return true;
}

bool NotCoveredByCdc(int entity)
{
    // The list is built once, on the first call. An unknown name's -1 is not in it, so callers
    // report such a name as unknown, not as refused.
    static const int refused[] = {EntityIndex("TimeActivity"), EntityIndex("TaxAgency"),
                                  EntityIndex("TaxCode"), EntityIndex("TaxRate")};
    return entity >= 0 && std::find(std::begin(refused), std::end(refused), entity) != std::end(refused);
}

bool ParseCdcEntities(const std::string& text, std::vector<int>& entities, std::string& bad, bool& refused)
{
    entities.clear();
    bad.clear();
    refused = false;
    std::size_t start = 0;
    // `<=` lets the piece after the last comma be read. npos is clamped to the size, and start
    // then moves past the end, which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = Trimmed(std::string_view(text).substr(start, comma - start));
        start = comma + 1;
        // Empty pieces, as in "Invoice,,Bill" or after a trailing comma, are skipped rather than
        // refused.
        if (name.empty()) {
            continue;
        }
        // JournalCode is a type of French companies only: this company does not know it, but CDC
        // refuses it by name all the same.
        const int entity = EntityIndex(name);
        if (entity < 0 || NotCoveredByCdc(entity) || IsJournalCode(name)) {
            bad = name.size() > 100 ? name.substr(0, 100) + "..." : name;
            refused = entity >= 0 || IsJournalCode(name);
            return false;
        }
        // A repeated name keeps its first place: "Bill, invoice, BILL" gives Bill, then Invoice.
        if (std::find(entities.begin(), entities.end(), entity) == entities.end()) {
            entities.push_back(entity);
        }
    }
    // A text of only commas and blanks returns false with `bad` left empty.
    return !entities.empty();
}

bool ParseAdvanceRequest(const std::string& days, bool hasChanges, const std::string& changes,
                         AdvanceRequest& out, std::string& error)
{
    long n = 0;
    // Leading zeros pass ("007" is 7); signs, blanks and 0 fail.
    if (!WholeNumber(days, n) || n < 1 || n > kMaxAdvanceDays) {
        error = "days must be a whole number from 1 to " + std::to_string(kMaxAdvanceDays) + ", not '" +
                (days.size() > 40 ? days.substr(0, 40) + "..." : days) + "'";
        return false;
    }
    long perDay = 0;
    if (hasChanges && (!WholeNumber(changes, perDay) || perDay < 1 || perDay > Company::kMaxChangesPerDay)) {
        error = "changes must be a whole number from 1 to " + std::to_string(Company::kMaxChangesPerDay) +
                ", not '" + (changes.size() > 40 ? changes.substr(0, 40) + "..." : changes) + "'";
        return false;
    }
    out.days = static_cast<int>(n);
    out.changesPerDay = perDay;
    return true;
}

} // namespace qbo::detail
