/*
 * Decides which backups in a company folder to keep, and deletes the rest. Backups are kept by a
 * count of recent days, ISO weeks and months, plus the newest complete backup and every base a
 * kept change backup builds on. PlanFolder runs PlanPrune over the folder's listing and adds
 * leftovers of an interrupted prune, newest first. Prune walks that plan oldest first and handles
 * each backup in three steps: it renames the manifest to a pruning marker and syncs, deletes the
 * files carrying the stamp, then removes the marker. A marker still on disk is what FindLeftovers
 * finds, so a later prune finishes the job.
 */
#include "retention/Retention.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Calendar.h"
#include "verify/BackupNames.h"

namespace fs = std::filesystem;

namespace tk::retention {

namespace {

// Reads `count` decimal digits starting at `from` and stops at the end of the text. Characters are
// not checked to be digits. For "0312", Digits(text, 0, 2) gives 3 and Digits(text, 2, 2) gives
// 12.
int Digits(const std::string& text, std::size_t from, std::size_t count)
{
    int n = 0;
    for (std::size_t i = from; i < from + count && i < text.size(); ++i)
        n = n * 10 + (text[i] - '0');
    return n;
}

// Joins the reasons with ", " between them; an empty list gives an empty string, which PlanPrune
// never passes.
std::string JoinReasons(const std::vector<std::string>& reasons)
{
    std::string text;
    for (const std::string& r : reasons)
        text += (text.empty() ? "" : ", ") + r;
    return text;
}

// An open file descriptor, closed when it goes.
class Fd {
public:
    // -1 means no descriptor, so nothing is closed. Copies are deleted so each descriptor is
    // closed exactly once.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The names in an open folder. Read through the descriptor, so a folder renamed or replaced by a
// link after it was opened is never the one read.
std::vector<std::string> NamesIn(int dirFd)
{
    std::vector<std::string> names;
    // Opens "." again through `dirFd` because fdopendir takes ownership of the descriptor it is
    // given and closedir closes it. The caller's descriptor therefore stays open and usable.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    // fdopendir did not take `fd`, so it is closed here. Every failure returns an empty list,
    // which callers treat as an empty folder.
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

// Deletes the files of the backup `stamp` in the open company folder: plain files whose names
// carry the stamp, and the plain files of its attachments folder, then that folder. Links are
// never followed: fstatat without following and unlinkat act on the link itself, and the
// attachments folder is opened with O_NOFOLLOW. Returns false with `problem` set when something
// of the backup is left.
bool DeleteFilesOf(int dirFd, const std::string& stamp, std::uint64_t& freed, std::string& problem)
{
    for (const std::string& name : NamesIn(dirFd)) {
        struct stat st {};
        // An entry that vanished or cannot be stat'd is skipped without a problem being recorded.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            // Only backup files and manifests of this stamp are matched. The pruning marker is
            // left to the caller, which removes it only after this returns true.
            if (verify::StampOfBackupFile(name) != stamp && verify::StampOfManifest(name) != stamp)
                continue;
            // ENOENT means the file is already gone, which counts as success. Only the first
            // problem is kept for the message.
            if (::unlinkat(dirFd, name.c_str(), 0) == 0)
                freed += static_cast<std::uint64_t>(st.st_size);
            else if (errno != ENOENT && problem.empty())
                problem = name + " cannot be deleted (" + ErrorText(errno) + ")";
            continue;
        }
        if (!S_ISDIR(st.st_mode) || verify::StampOfAttachmentFolder(name) != stamp)
            continue;
        // Symbolic links were already skipped by the S_ISDIR test. O_NOFOLLOW also refuses a link
        // put in the folder's place between the stat and this open.
        const Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) {
            if (problem.empty())
                problem = name + "/ cannot be opened (" + ErrorText(errno) + ")";
            continue;
        }
        for (const std::string& file : NamesIn(sub.get())) {
            struct stat fst {};
            // Only plain files inside are deleted. Anything else stays, which makes the folder
            // removal below fail with ENOTEMPTY or EEXIST.
            if (::fstatat(sub.get(), file.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(fst.st_mode))
                continue;
            if (::unlinkat(sub.get(), file.c_str(), 0) == 0)
                freed += static_cast<std::uint64_t>(fst.st_size);
            else if (errno != ENOENT && problem.empty())
                problem = name + "/" + file + " cannot be deleted (" + ErrorText(errno) + ")";
        }
        // POSIX allows either ENOTEMPTY or EEXIST for a folder that is not empty, so both give the
        // "left in place" text.
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && problem.empty()) {
            problem = errno == ENOTEMPTY || errno == EEXIST
                          ? name + "/ holds something other than the backup's files and is left in place"
                          : name + "/ cannot be deleted (" + ErrorText(errno) + ")";
        }
    }
    return problem.empty();
}

// Bytes of the plain files of `stamp` in a company folder, its attachments folder included.
std::uint64_t BytesOf(const fs::path& folder, const std::string& stamp)
{
    // Listing or stat errors end the walk or skip an entry, so the result is a partial count
    // rather than a failure. The pruning marker is counted because a leftover's manifest has
    // become that marker.
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        const auto status = it->symlink_status(sec);
        if (sec)
            continue;
        if (fs::is_regular_file(status) &&
            (verify::StampOfBackupFile(name) == stamp || verify::StampOfManifest(name) == stamp ||
             verify::StampOfPruningMarker(name) == stamp)) {
            bytes += it->file_size(sec);
        } else if (fs::is_directory(status) && verify::StampOfAttachmentFolder(name) == stamp) {
            std::error_code aec;
            for (fs::directory_iterator a(it->path(), aec), aend; !aec && a != aend; a.increment(aec)) {
                std::error_code fec;
                if (fs::is_regular_file(a->symlink_status(fec)) && !fec)
                    bytes += a->file_size(fec);
            }
        }
    }
    return bytes;
}

} // namespace

std::string DayOf(const std::string& stamp)
{
    // The first ten characters of the stamp (year-month-day); a shorter stamp is returned whole.
    return stamp.substr(0, 10);
}

std::string MonthOf(const std::string& stamp)
{
    // The first seven characters (year-month), the period that the monthly rule counts.
    return stamp.substr(0, 7);
}

std::string IsoWeekOf(const std::string& stamp)
{
    const int y = Digits(stamp, 0, 4);
    const auto m = static_cast<unsigned>(Digits(stamp, 5, 2));
    const auto d = static_cast<unsigned>(Digits(stamp, 8, 2));
    const std::int64_t days = DaysFromCivil(y, m, d);
    // 1970-01-01 was a Thursday; ISO weekdays run from Monday (0) to Sunday (6).
    const std::int64_t weekday = ((days + 3) % 7 + 7) % 7;
    // An ISO week belongs to the year of its Thursday.
    const std::int64_t thursday = days - weekday + 3;
    // The ISO year is y-1, y or y+1. Stepping down from y+1 stops at the first year whose January
    // 1 is on or before the Thursday.
    int isoYear = y + 1;
    while (DaysFromCivil(isoYear, 1, 1) > thursday)
        --isoYear;
    // Days from that January 1 to the Thursday, divided by 7, plus 1. A Thursday 0 to 6 days after
    // January 1 is in week 1; one 7 days after is in week 2.
    const std::int64_t week = (thursday - DaysFromCivil(isoYear, 1, 1)) / 7 + 1;
    char text[16];
    // Year and week are zero-padded, e.g. week 3 prints as "W03", so the text sorts and compares
    // as a period key.
    std::snprintf(text, sizeof text, "%04d-W%02d", isoYear, static_cast<int>(week));
    return text;
}

std::uint64_t PrunePlan::BytesToFree() const
{
    std::uint64_t bytes = 0;
    // Sums the bytes of entries not kept, leftovers included.
    for (const PlanEntry& e : entries)
        bytes += e.keep ? 0 : e.bytes;
    return bytes;
}

std::size_t PrunePlan::ToDelete() const
{
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const PlanEntry& e) { return !e.keep; }));
}

PrunePlan PlanPrune(const std::vector<verify::BackupInfo>& backups, const KeepRule& rule,
                    const std::string& now)
{
    PrunePlan plan;
    // One list of reasons per backup. A non-empty list is what keeps a backup in the loop below.
    std::vector<std::vector<std::string>> reasons(backups.size());
    std::vector<std::size_t> complete; // newest first
    // With duplicate stamps, the later index wins the lookup.
    std::map<std::string, std::size_t> byStamp;
    for (std::size_t i = 0; i < backups.size(); ++i)
        byStamp[backups[i].stamp] = i;
    // A backup can be restored only when it is complete and, for a change backup, its base can be
    // too: a "complete" change backup on a missing or incomplete base is no backup to rely on.
    // Bases are earlier, so they are settled first.
    std::vector<std::size_t> oldestFirst(backups.size());
    for (std::size_t i = 0; i < backups.size(); ++i)
        oldestFirst[i] = i;
    // Sorts by stamp text. The base check below also treats stamp order as time order.
    std::sort(oldestFirst.begin(), oldestFirst.end(),
              [&](std::size_t a, std::size_t b) { return backups[a].stamp < backups[b].stamp; });
    std::vector<bool> whole(backups.size(), false);
    for (std::size_t i : oldestFirst) {
        const auto& m = backups[i].manifest;
        if (!m || !m->complete)
            continue;
        if (m->kind != verify::Manifest::kChanges) {
            whole[i] = true;
        } else {
            const auto base = byStamp.find(m->base);
            // The base must be present, strictly older and itself whole. Requiring strictly older
            // also rules out a backup naming itself or a loop of bases.
            whole[i] = base != byStamp.end() && backups[base->second].stamp < backups[i].stamp &&
                       whole[base->second];
        }
        if (whole[i])
            complete.push_back(i);
    }
    // `complete` becomes newest first, so front() is the newest restorable backup and `apply`
    // walks from the newest.
    std::reverse(complete.begin(), complete.end());
    const std::string newestComplete = complete.empty() ? std::string() : backups[complete.front()].stamp;
    if (!complete.empty())
        reasons[complete.front()].push_back("newest complete");

    // Marks the newest complete backup of each of the `count` most recent periods. With daily = 2
    // and complete backups on days A, A, B (newest first), the first A and B are marked; the
    // second A shares a period. A count of 0 or less marks none. Incomplete backups never use up a
    // slot.
    const auto apply = [&](int count, std::string (*periodOf)(const std::string&), const char* name) {
        std::set<std::string> periods;
        for (std::size_t i : complete) {
            const std::string period = periodOf(backups[i].stamp);
            if (periods.count(period))
                continue;
            if (static_cast<int>(periods.size()) >= count)
                break;
            periods.insert(period);
            reasons[i].push_back(name);
        }
    };
    apply(rule.daily, DayOf, "daily");
    apply(rule.weekly, IsoWeekOf, "weekly");
    apply(rule.monthly, MonthOf, "monthly");

    // The branches are tested in order: a rule reason, an unreadable or missing manifest, no
    // complete backup, newer than the newest complete, or dated in the future. Each of these keeps
    // the backup. Only the last branch sets keep to false.
    for (std::size_t i = 0; i < backups.size(); ++i) {
        const verify::BackupInfo& b = backups[i];
        PlanEntry e;
        e.stamp = b.stamp;
        e.kind = b.Kind();
        e.verdict = b.Verdict();
        e.bytes = b.bytes;
        e.manifestName = b.manifestName;
        if (!reasons[i].empty()) {
            e.reason = JoinReasons(reasons[i]);
        } else if (!b.manifestName.empty() && !b.manifest) {
            e.reason = "manifest cannot be read: left alone";
        } else if (!b.manifest) {
            // It may still be running, or predate manifests: either way nothing says it is done.
            e.reason = "no manifest: left alone";
        } else if (newestComplete.empty()) {
            e.reason = "no complete backup yet: left alone";
        } else if (b.stamp > newestComplete) {
            e.reason = "newer than the newest complete backup: left alone";
        } else if (b.stamp > now) {
            e.reason = "dated later than now: left alone";
        } else {
            e.keep = false;
            e.reason = !b.manifest->complete ? "incomplete"
                       : whole[i]            ? "not kept by the rule"
                                             : "changes of a missing or incomplete backup";
        }
        plan.entries.push_back(std::move(e));
    }

    // A change backup is of use only with the backups it builds on.
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < backups.size(); ++i) {
        if (plan.entries[i].keep)
            work.push_back(i);
    }
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        const auto& m = backups[i].manifest;
        if (!m || m->kind != verify::Manifest::kChanges)
            continue;
        const auto base = byStamp.find(m->base);
        if (base == byStamp.end()) {
            // The change backup stays kept with a note; there is nothing to mark.
            plan.entries[i].reason += " (its base " + m->base + " is not here)";
            continue;
        }
        PlanEntry& b = plan.entries[base->second];
        // A base already kept was either in the first list or pushed when it flipped, so each
        // entry is pushed at most once and the loop ends.
        if (!b.keep) {
            b.keep = true;
            b.reason = "base of " + backups[i].stamp;
            work.push_back(base->second);
        }
    }
    return plan;
}

std::vector<PlanEntry> FindLeftovers(const std::string& companyFolder)
{
    std::vector<PlanEntry> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(companyFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        const std::string stamp = verify::StampOfPruningMarker(name);
        // A marker exists only between a prune's rename of the manifest and its final unlink, so
        // each one is a backup half deleted.
        if (stamp.empty() || !fs::is_regular_file(it->symlink_status(sec)) || sec)
            continue;
        PlanEntry e;
        e.stamp = stamp;
        e.kind = "-";
        e.verdict = "being deleted";
        e.keep = false;
        e.reason = "left half-deleted by an earlier prune";
        e.bytes = BytesOf(companyFolder, stamp);
        e.manifestName = name;
        e.leftover = true;
        leftovers.push_back(std::move(e));
    }
    return leftovers;
}

PrunePlan PlanFolder(const std::string& companyFolder, const KeepRule& rule, const std::string& now)
{
    PrunePlan plan = PlanPrune(verify::FindBackups(companyFolder), rule, now);
    for (PlanEntry& e : FindLeftovers(companyFolder))
        plan.entries.push_back(std::move(e));
    // Newest first. stable_sort keeps a leftover after a backup entry with the same stamp.
    std::stable_sort(plan.entries.begin(), plan.entries.end(),
                     [](const PlanEntry& a, const PlanEntry& b) { return a.stamp > b.stamp; });
    return plan;
}

PruneResult Prune(const std::string& companyFolder, const PrunePlan& plan, const PruneProgress& progress)
{
    PruneResult result;
    // The folder is opened once and every later step works relative to this descriptor, so a
    // rename of the path mid-run does not redirect the deletes.
    const Fd folder(::open(companyFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) {
        result.problems.push_back("The folder " + companyFolder + " cannot be opened (" + ErrorText(errno) +
                                  ").");
        return result;
    }
    // Walks the plan in reverse, oldest first.
    for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
        const PlanEntry& e = *it;
        if (e.keep)
            continue;
        const std::string problemStart = "The backup " + e.stamp + " was not deleted whole: ";
        // The plan's names come from the folder's own listing; anything else is not ours to touch.
        const bool nameFits = e.leftover ? verify::StampOfPruningMarker(e.manifestName) == e.stamp
                                         : verify::StampOfManifest(e.manifestName) == e.stamp;
        if (!nameFits || e.manifestName.find('/') != std::string::npos) {
            result.problems.push_back(problemStart + "it has no manifest to start from.");
            continue;
        }
        // The callback is asked before each deletion; false stops the run, and backups deleted
        // before it stay deleted.
        if (progress && !progress(e)) {
            result.stopped = true;
            break;
        }
        const std::string marker = e.leftover ? e.manifestName : verify::PruningMarkerName(e.manifestName);
        struct stat st {};
        // For a leftover this stats the marker itself. The size is added to the freed bytes once
        // the marker is gone.
        if (::fstatat(folder.get(), e.manifestName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            result.problems.push_back(problemStart + e.manifestName + " is no longer there.");
            continue;
        }
        if (!e.leftover) {
            // After the rename, an interrupted run leaves a marker that FindLeftovers reports, not
            // a manifest.
            if (::renameat(folder.get(), e.manifestName.c_str(), folder.get(), marker.c_str()) != 0) {
                result.problems.push_back(problemStart + "its manifest cannot be renamed (" +
                                          ErrorText(errno) + ").");
                continue;
            }
            // The marker must be on disk before any file goes, or a power cut could leave a
            // manifest naming files that are gone.
            ::fsync(folder.get());
        }
        std::uint64_t freed = 0;
        std::string problem;
        // Bytes freed by a partial deletion are still counted. On failure the marker stays, so the
        // next prune finds this backup as a leftover.
        const bool whole = DeleteFilesOf(folder.get(), e.stamp, freed, problem);
        result.bytesFreed += freed;
        if (!whole) {
            result.problems.push_back(problemStart + problem + "; the next prune tries again.");
            continue;
        }
        // The marker goes last, only after every file of the backup is gone. The fsync after it
        // makes the removal durable.
        if (::unlinkat(folder.get(), marker.c_str(), 0) != 0) {
            result.problems.push_back(problemStart + marker + " cannot be deleted (" + ErrorText(errno) +
                                      ").");
            continue;
        }
        result.bytesFreed += static_cast<std::uint64_t>(st.st_size);
        ::fsync(folder.get());
        ++result.deleted;
    }
    return result;
}

} // namespace tk::retention
