#pragma once
// Readers of outside input about changes: the parameters of a change data capture request
// (entities, changedSince) and of the sandbox's own control that advances its clock by days of
// activity. Pure functions, so that they can be fuzzed without a server.

#include <string>
#include <vector>

namespace qbo::detail {

/// Reads changedSince in one of its three forms: a date `2015-11-28` (midnight), a date-time with an
/// offset `2015-12-23T10:00:00-07:00` (or `Z`), or one without `2023-08-01T12:00:00`; seconds may
/// carry a fraction (`.082`), as the `time` of an answer does. Dates and times without an offset
/// are the company's time, US Pacific. On success sets `ms` (milliseconds since 1970, UTC).
bool ParseChangedSince(const std::string& text, long long& ms);

/// Types change data capture refuses: the service does not track their changes.
bool NotCoveredByCdc(int entity);

/// Reads the comma-separated entity names of a CDC request (any case, blanks around names
/// allowed) into distinct entity indexes in the order given. On failure returns false and sets
/// `bad` to the offending name (empty when no name was given at all) and `refused` when the name
/// is a known type that CDC does not cover.
bool ParseCdcEntities(const std::string& text, std::vector<int>& entities, std::string& bad, bool& refused);

/// The sandbox's advance control: `days` (1 to kMaxAdvanceDays) and, when given, `changes` per
/// day (1 to the company's most changes a day). On failure returns false with a message.
inline constexpr int kMaxAdvanceDays = 366;
struct AdvanceRequest {
    int days = 0;
    long changesPerDay = 0; ///< 0: the company's default
};
bool ParseAdvanceRequest(const std::string& days, bool hasChanges, const std::string& changes,
                         AdvanceRequest& out, std::string& error);

} // namespace qbo::detail
