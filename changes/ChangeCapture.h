#pragma once
// Change backups: a backup that saves only what changed in the company since the backup it builds
// on, through QuickBooks' change data capture (CDC). This folder owns the rules of such a backup:
// which types CDC covers, which backup a new one can build on (and why it cannot), reading a CDC
// answer (what changed, what was deleted, the answer's time) and QuickBooks' times. The backup
// worker asks and saves; rebuild applies the chain.
//
// A change backup is made only on a complete backup (its whole chain complete) of the same form,
// XML or JSON, whose service time is under 30 days old by QuickBooks' own clock: CDC answers no
// further back. CSV backups are always full, since their pages cannot be read back into records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "verify/Verify.h"

namespace tk::changes {

/// Whether CDC answers for `entity`. Not covered, and so fetched whole in every change backup:
/// CompanyInfo, Preferences, ExchangeRate, and the types CDC refuses (JournalCode, TimeActivity,
/// TaxAgency, TaxCode, TaxRate).
bool IsCoveredByCdc(const std::string& entity);

/// The backup's types that CDC covers, in the order of a backup.
std::vector<std::string> CdcEntities();

/// CDC keeps changes this long; a base older than this (less an hour's margin) is not used.
inline constexpr std::int64_t kCdcWindowSeconds = 30LL * 24 * 3600 - 3600;
/// An answer with this many objects may have been cut short by the service.
inline constexpr std::size_t kCdcCap = 1000;

/// One object of a CDC answer.
struct ChangedObject {
    std::string entity; ///< as the answer names it ("Invoice")
    std::string id;
    bool deleted = false; ///< a stub with status "Deleted"
};

struct CdcAnswer {
    std::string time; ///< the answer's own time, the next changedSince
    std::vector<ChangedObject> objects;
};

/// Reads a CDC answer: JSON {"CDCResponse":[{"QueryResponse":[{"<Entity>":[...]},...]}],"time":...}
/// or XML <IntuitResponse time=".."><CDCResponse><QueryResponse><Entity ...><Id>..</Id>. False with
/// a reason when the text is not such an answer (a fault, damaged text, an object without an Id).
bool ReadCdcAnswer(std::string_view body, bool json, CdcAnswer& out, std::string& error);

/// The "time" of any answer (JSON member of the root object, XML attribute of the root element);
/// empty when there is none.
std::string AnswerTime(std::string_view body, bool json);

/// Seconds since 1970 of a QuickBooks time: "2026-12-15T16:05:19.454-08:00", "...Z", or without a
/// fraction. False for anything else.
bool ParseServiceTime(std::string_view text, std::int64_t& seconds);

/// Where a change backup of the company folder's backups starts, or why it cannot.
struct IncrementalBase {
    bool usable = false;
    std::string stamp;  ///< the backup it builds on
    std::string since;  ///< that backup's service time: the changedSince to ask for
    std::string reason; ///< why a full backup is made instead (when not usable)
};

/// `backups`: the company folder's backups, newest first (FindBackups); `forms`: the new backup's
/// forms ("json", "xml-raw", ...); `serviceNow`: QuickBooks' time now (seconds), from the new
/// backup's first answer. The base is the newest backup whose chain down to a full backup is
/// whole and complete per its manifests, in the same form (XML or JSON, structured or raw alike).
IncrementalBase FindIncrementalBase(const std::vector<verify::BackupInfo>& backups,
                                    const std::vector<std::string>& forms, std::int64_t serviceNow);

} // namespace tk::changes
