// The names of a company folder's entries and the retention plan made from them.
// Input: three bytes for the daily, weekly and monthly counts, then lines. Every line is read as
// a file name of the folder (the readers of verify/BackupNames.h must hold their contracts on
// anything), and a line "<stamp> <C|I|N|X> [<base stamp>]" also adds a backup: complete,
// incomplete, without manifest or with a damaged one, optionally a change backup of <base>.
// The plan must never delete the newest backup that can be restored (complete, on complete bases
// down to a full one), the base of a kept backup, a backup without a trusted manifest, one newer
// than that newest complete one or dated later than now.

#include <map>
#include <set>
#include <sstream>

#include "FuzzSupport.h"
#include "retention/Retention.h"
#include "verify/BackupNames.h"

namespace {

using tk::verify::BackupInfo;

void CheckNames(const std::string& name)
{
    using namespace tk::verify;
    for (const std::string& stamp : {StampOfBackupFile(name), StampOfManifest(name),
                                     StampOfAttachmentFolder(name), StampOfPruningMarker(name)}) {
        FUZZ_CHECK(stamp.empty() || (IsBackupStamp(stamp) && name.find(stamp) != std::string::npos));
    }
    // A manifest's marker belongs to the same backup, and is no longer a manifest.
    const std::string marker = PruningMarkerName(name);
    FUZZ_CHECK(StampOfPruningMarker(marker) == StampOfManifest(name));
    FUZZ_CHECK(StampOfManifest(marker).empty() && StampOfBackupFile(marker).empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const tk::retention::KeepRule rule{data[0] % 8, data[1] % 8, data[2] % 8};
    const std::string now = "2026-06-15-120000";
    std::map<std::string, BackupInfo> byStamp;
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data + 3), size - 3));
    for (std::string line; std::getline(lines, line);) {
        CheckNames(line);
        std::istringstream fields(line);
        std::string stamp, state, base;
        fields >> stamp >> state >> base;
        if (!tk::verify::IsBackupStamp(stamp) || state.size() != 1 ||
            std::string("CINX").find(state) == std::string::npos)
            continue;
        BackupInfo b;
        b.stamp = stamp;
        if (state != "N")
            b.manifestName = "Acme-Manifest-" + stamp + ".json";
        if (state == "C" || state == "I") {
            tk::verify::Manifest m;
            m.stamp = stamp;
            m.complete = state == "C";
            // As the manifest reader allows it: an earlier time stamp.
            if (tk::verify::IsBackupStamp(base) && base < stamp) {
                m.kind = tk::verify::Manifest::kChanges;
                m.base = base;
            }
            b.manifest = m;
        }
        byStamp[stamp] = b;
    }
    std::vector<BackupInfo> backups;
    for (auto it = byStamp.rbegin(); it != byStamp.rend(); ++it)
        backups.push_back(it->second);

    const tk::retention::PrunePlan plan = tk::retention::PlanPrune(backups, rule, now);
    FUZZ_CHECK(plan.entries.size() == backups.size());
    // The newest backup that can be restored: complete, and so is every base down to a full one.
    std::map<std::string, bool> restorable;
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
        const auto& m = it->manifest;
        restorable[it->stamp] =
            m && m->complete &&
            (m->kind == tk::verify::Manifest::kFull || (restorable.count(m->base) && restorable[m->base]));
    }
    std::string newestComplete;
    for (const BackupInfo& b : backups) {
        if (restorable[b.stamp]) {
            newestComplete = b.stamp;
            break;
        }
    }
    std::map<std::string, bool> kept;
    for (std::size_t i = 0; i < backups.size(); ++i) {
        FUZZ_CHECK(plan.entries[i].stamp == backups[i].stamp);
        kept[backups[i].stamp] = plan.entries[i].keep;
    }
    std::set<std::string> days;
    for (std::size_t i = 0; i < backups.size(); ++i) {
        const BackupInfo& b = backups[i];
        const auto& e = plan.entries[i];
        if (e.reason.find("daily") != std::string::npos)
            days.insert(tk::retention::DayOf(b.stamp));
        if (e.keep) {
            if (b.manifest && b.manifest->kind == tk::verify::Manifest::kChanges &&
                kept.count(b.manifest->base))
                FUZZ_CHECK(kept[b.manifest->base]);
            continue;
        }
        FUZZ_CHECK(b.manifest.has_value());
        FUZZ_CHECK(!newestComplete.empty() && b.stamp < newestComplete);
        FUZZ_CHECK(b.stamp <= now);
    }
    FUZZ_CHECK(days.size() <= static_cast<std::size_t>(rule.daily));
    FUZZ_CHECK(newestComplete.empty() || kept[newestComplete]);
    return 0;
}
