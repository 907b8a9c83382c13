/*
 * Finds the backups in a company folder and checks them against their manifests. FindBackups
 * groups loose files, attachment folders and manifests by stamp, drops stamps marked for pruning
 * and loads each manifest. FindCompanyBackups does the same for an output folder and each of its
 * subfolders. VerifyBackup reads every expected file on up to two threads, hashing it and counting
 * its records in one pass, and turns the reads into findings. Judge turns a backup and its
 * findings into one verdict, and VerifyBases repeats both along the chain of bases a changes
 * backup builds on.
 */
#include "verify/Verify.h"

#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "verify/BackupNames.h"
#include "verify/PageCount.h"
#include "verify/Sha256.h"

namespace fs = std::filesystem;

namespace tk::verify {

namespace {

bool ReadWholeFile(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    // Only a hard stream error counts as failure, so an empty file reads as empty text.
    return !in.bad();
}

// Reads a file once: hashes it and feeds its form's counter. Attachment files (in the backup's
// attachments folder) are the company's own documents, whatever their extension: hashed only.
struct FileRead {
    bool opened = false;
    std::string error;
    std::uint64_t size = 0;
    std::string sha256;
    bool parsed = false;
    std::string parseError;
    std::int64_t records = -1;
    bool cancelled = false;
};

FileRead ReadFile(const fs::path& path, bool parse, const std::function<void(std::uint64_t)>& advance,
                  const std::atomic<bool>* cancel)
{
    // `records` stays -1 unless the counter finds a count. `opened` also goes false when a read
    // fails after opening, so the finding reports the file as unreadable.
    FileRead r;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        r.error = std::strerror(errno);
        return r;
    }
    r.opened = true;
    // Files that are not parsed get the Other counter, which accepts any bytes. The form is judged
    // by the file name's extension only.
    auto counter = PageCounter::For(parse ? FormOfPath(path.filename().string()) : FileForm::Other);
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Cancel is checked before each 1 MiB read. A cancelled read leaves sha256 empty and
        // parsed false; its result is never judged.
        if (cancel && cancel->load()) {
            r.cancelled = true;
            std::fclose(f);
            return r;
        }
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0) {
            hash.Update(buffer.data(), n);
            counter->Feed(buffer.data(), n);
            r.size += n;
            // Progress advances by the bytes of each chunk, so a large file moves the total while
            // it is being read.
            advance(n);
        }
        if (n < buffer.size()) {
            if (std::ferror(f)) {
                r.error = std::strerror(errno);
                r.opened = false;
            }
            break;
        }
    }
    std::fclose(f);
    r.sha256 = hash.HexDigest();
    r.parsed = counter->Finish(r.records, r.parseError);
    return r;
}

} // namespace

std::string BackupInfo::Verdict() const
{
    // A manifest file that exists but failed to load is told apart from a backup made without one.
    if (!manifestName.empty() && !manifest)
        return "damaged manifest";
    if (!manifest)
        return "unverified";
    return manifest->complete ? "complete" : "incomplete";
}

std::string BackupInfo::Kind() const
{
    if (!manifest)
        return "-";
    // A changes backup shows its base's stamp, for example "changes of " followed by that stamp.
    return manifest->kind == Manifest::kChanges ? "changes of " + manifest->base : manifest->kind;
}

std::int64_t BackupInfo::Records() const
{
    if (!manifest)
        return -1;
    std::int64_t n = 0;
    for (const auto& e : manifest->entities)
        n += e.records;
    return n;
}

int BackupInfo::Types() const
{
    return manifest ? static_cast<int>(manifest->entities.size()) : -1;
}

int BackupInfo::Attachments() const
{
    if (!manifest)
        return -1;
    // Only attachments with a file name are counted, the same ones VerifyBackup expects on disk.
    return static_cast<int>(std::count_if(manifest->attachments.begin(), manifest->attachments.end(),
                                          [](const ManifestAttachment& a) { return !a.file.empty(); }));
}

std::vector<BackupInfo> FindBackups(const std::string& companyFolder)
{
    std::map<std::string, BackupInfo> byStamp;
    std::set<std::string> beingDeleted;
    std::error_code ec;
    for (fs::directory_iterator it(companyFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        // symlink_status does not follow links, so a symbolic link is neither a directory nor a
        // regular file and is skipped.
        const auto status = it->symlink_status(sec);
        if (sec)
            continue;
        if (fs::is_directory(status)) {
            // A folder counts only when its name maps to a stamp. Its regular files, one level
            // down, join that stamp's backup as "folder/file".
            const std::string stamp = StampOfAttachmentFolder(name);
            if (stamp.empty())
                continue;
            BackupInfo& b = byStamp[stamp];
            std::error_code aec;
            for (fs::directory_iterator a(it->path(), aec), aend; !aec && a != aend; a.increment(aec)) {
                std::error_code fec;
                if (!fs::is_regular_file(a->symlink_status(fec)) || fec)
                    continue;
                b.files.push_back(name + "/" + a->path().filename().string());
                b.bytes += a->file_size(fec);
            }
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        // Stamps with a pruning marker are collected here and dropped after the scan, whatever
        // else shares the stamp.
        if (const std::string marked = StampOfPruningMarker(name); !marked.empty()) {
            beingDeleted.insert(marked);
            continue;
        }
        std::string stamp = StampOfManifest(name);
        if (!stamp.empty()) {
            BackupInfo& b = byStamp[stamp];
            b.manifestName = name;
            // The manifest's size is added to the backup's bytes, but its name is not put in
            // `files`.
            b.bytes += it->file_size(sec);
            continue;
        }
        stamp = StampOfBackupFile(name);
        if (stamp.empty())
            continue;
        BackupInfo& b = byStamp[stamp];
        b.files.push_back(name);
        b.bytes += it->file_size(sec);
    }
    std::vector<BackupInfo> out;
    for (auto& [stamp, b] : byStamp) {
        // std::map iterates in stamp order, and beingDeleted is complete only after the whole
        // scan, which is why pruned stamps are skipped here rather than during it.
        if (beingDeleted.count(stamp))
            continue;
        b.stamp = stamp;
        std::sort(b.files.begin(), b.files.end());
        if (!b.manifestName.empty()) {
            std::string text;
            Manifest m;
            // On a failed read or parse, manifestError holds the reason and manifest stays empty.
            // Verdict and Judge then call the manifest damaged.
            if (!ReadWholeFile(fs::path(companyFolder) / b.manifestName, text))
                b.manifestError = "The manifest cannot be read.";
            else if (ReadManifest(text, m, b.manifestError))
                b.manifest = std::move(m);
        }
        out.push_back(std::move(b));
    }
    // Stamps sort as times; newest first.
    std::sort(out.begin(), out.end(),
              [](const BackupInfo& a, const BackupInfo& b) { return a.stamp > b.stamp; });
    return out;
}

std::vector<CompanyBackups> FindCompanyBackups(const std::string& outputFolder)
{
    std::vector<CompanyBackups> found;
    // The output folder itself counts as a company, named after the folder, when it holds backups
    // directly.
    CompanyBackups top{fs::path(outputFolder).filename().string(), outputFolder, FindBackups(outputFolder)};
    if (!top.backups.empty())
        found.push_back(std::move(top));
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(outputFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        // Only direct subfolders are searched, one level deep. Links to folders are left out, and
        // names are sorted so companies list in a stable order.
        if (it->is_directory(dec) && !it->is_symlink(dec))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = (fs::path(outputFolder) / name).string();
        auto backups = FindBackups(path);
        if (!backups.empty())
            found.push_back({name, path, std::move(backups)});
    }
    return found;
}

VerifyResult VerifyBackup(const std::string& companyFolder, const BackupInfo& backup,
                          const VerifyProgress& progress, const std::atomic<bool>* cancel)
{
    VerifyResult result;
    const fs::path folder(companyFolder);

    struct Expected {
        std::string path;
        bool named = false; // named by the manifest, with size and hash
        std::uint64_t size = 0;
        std::string sha256;
        std::int64_t records = -1;
    };
    std::vector<Expected> expected;
    std::set<std::string> named;
    if (backup.manifest) {
        result.manifestTrusted = true;
        for (const ManifestFile& f : backup.manifest->files) {
            // Files named by the manifest carry the size, hash and record count to compare
            // against.
            expected.push_back({f.path, true, f.size, f.sha256, f.records});
            named.insert(f.path);
        }
        for (const ManifestAttachment& a : backup.manifest->attachments) {
            // An attachment is expected only when it has a file, and only once, even if the
            // manifest also lists that path among its files.
            if (a.file.empty() || named.count(a.file))
                continue;
            expected.push_back({a.file, true, a.size, a.sha256, -1});
            named.insert(a.file);
        }
        for (const std::string& f : backup.files) {
            // Files on disk that the manifest does not name are listed under extra. They do not
            // count in `problems`.
            if (!named.count(f))
                result.extra.push_back({f, "extra", "not named in the manifest", -1});
        }
    } else {
        for (const std::string& f : backup.files)
            expected.push_back({f, false, 0, {}, -1});
    }

    std::uint64_t total = 0;
    for (const Expected& e : expected) {
        std::error_code ec;
        const auto size = fs::file_size(folder / e.path, ec);
        // A file missing from disk counts with its manifest size. Example: two files of 300 and
        // 700 bytes, one of them missing, still give a total of 1000.
        total += ec ? e.size : size;
    }
    // Files are read by up to two workers at once: parsing costs more than reading from the disk,
    // so two cores verify at close to twice the speed. Progress is reported one call at a time.
    std::vector<FileRead> reads(expected.size());
    // char rather than bool, because vector<bool> packs bits and two workers writing neighbouring
    // elements would touch the same byte. Each index is written by just one worker, since `next`
    // hands out each index once.
    std::vector<char> present(expected.size(), 0);
    std::uint64_t done = 0;
    std::mutex progressMutex;
    // The mutex keeps `done` and the progress callback to one caller at a time across both
    // workers.
    auto report = [&](std::uint64_t n, const std::string& path) {
        if (!progress)
            return;
        std::lock_guard lock(progressMutex);
        done += n;
        progress(done, total, path);
    };
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto work = [&] {
        // Each worker takes the next unclaimed index, so files are shared without a queue. Once
        // `stopped` is set, neither worker starts another file.
        for (std::size_t i = next++; i < expected.size(); i = next++) {
            if (stopped)
                return;
            const fs::path path = folder / expected[i].path;
            std::error_code ec;
            const auto status = fs::symlink_status(path, ec);
            // A zero-byte report announces the file before it is read, even when it turns out to
            // be missing.
            report(0, expected[i].path);
            if (ec || !fs::exists(status))
                continue;
            // 1 marks a regular file and 2 anything else, such as a folder or a link; 0 is left
            // for files that are missing or were never reached.
            present[i] = fs::is_regular_file(status) ? 1 : 2;
            if (present[i] != 1)
                continue;
            // Only top-level files are backup pages and get parsed. Files in attachment folders
            // have a '/' in their path and are hashed only.
            const bool page = expected[i].path.find('/') == std::string::npos;
            reads[i] = ReadFile(
                path, page, [&](std::uint64_t n) { report(n, expected[i].path); }, cancel);
            if (reads[i].cancelled)
                stopped = true;
        }
    };
    {
        // hardware_concurrency may return 0, so at least one worker runs. The calling thread is
        // one of the workers, and a second thread starts only when there are at least two files.
        const unsigned workers = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::thread> extra;
        for (unsigned w = 1; w < workers && expected.size() > 1; ++w)
            extra.emplace_back(work);
        work();
        for (std::thread& t : extra)
            t.join();
    }

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const FileRead& r = reads[i];
        FileFinding finding{e.path, "ok", {}, -1};
        if (present[i] == 0) {
            // After a cancel, a missing result may just mean the file was never reached, so no
            // finding is made.
            if (stopped)
                continue; // not reached before the cancel
            finding.status = "missing";
            finding.detail = "the file is not there";
        } else if (present[i] == 2) {
            finding.status = "not a file";
            finding.detail = "something other than a plain file has its name";
        } else {
            // A file whose read was cancelled, or one marked present whose read left no error and
            // never opened, is dropped from the findings. The run then counts as cancelled.
            if (r.cancelled || (stopped && !r.opened && r.error.empty())) {
                result.cancelled = true;
                continue;
            }
            result.bytesRead += r.size;
            finding.records = r.records;
            if (!r.opened) {
                finding.status = "unreadable";
                finding.detail = r.error;
            } else if (e.named && r.size != e.size) {
                finding.status = "size differs";
                finding.detail =
                    "expected " + std::to_string(e.size) + " bytes, found " + std::to_string(r.size);
            } else if (e.named && r.sha256 != e.sha256) {
                finding.status = "damaged";
                finding.detail = "its SHA-256 differs from the manifest's";
            } else if (!r.parsed) {
                finding.status = "does not parse";
                finding.detail = r.parseError;
            } else if (e.named && e.records >= 0 && r.records != e.records) {
                finding.status = "records differ";
                finding.detail = "the manifest says " + std::to_string(e.records) + ", the file holds " +
                                 std::to_string(r.records);
            }
            // Files without a count (-1) are left out of the total.
            if (r.records > 0)
                result.records += r.records;
        }
        if (finding.status != "ok")
            ++result.problems;
        result.files.push_back(std::move(finding));
    }
    if (stopped)
        result.cancelled = true;
    return result;
}

std::vector<std::pair<std::string, const BackupInfo*>> BasesOf(const std::vector<BackupInfo>& backups,
                                                               const BackupInfo& backup)
{
    std::vector<std::pair<std::string, const BackupInfo*>> bases;
    const BackupInfo* at = &backup;
    // A base is always an earlier stamp (the manifest reader refuses others), so this ends.
    while (at && at->manifest && at->manifest->kind == Manifest::kChanges) {
        const std::string stamp = at->manifest->base;
        const auto it = std::find_if(backups.begin(), backups.end(),
                                     [&](const BackupInfo& b) { return b.stamp == stamp; });
        at = it == backups.end() ? nullptr : &*it;
        bases.emplace_back(stamp, at);
    }
    return bases;
}

std::vector<BaseCheck> VerifyBases(const std::string& companyFolder, const std::vector<BackupInfo>& backups,
                                   const BackupInfo& backup, const VerifyProgress& progress,
                                   const std::atomic<bool>* cancel)
{
    std::vector<BaseCheck> checks;
    for (const auto& [stamp, base] : BasesOf(backups, backup)) {
        // Cancel is checked between bases. VerifyBackup also stops within a base when cancelled.
        if (cancel && cancel->load())
            break;
        BaseCheck check{stamp, base, {}};
        if (!base) {
            // A missing base breaks the chain, so the walk stops here and the bases beyond it are
            // not checked.
            check.judgement = {Judgement::Kind::Damaged,
                               "MISSING: the backups it builds on cannot be restored"};
            checks.push_back(std::move(check));
            break;
        }
        check.judgement = Judge(*base, VerifyBackup(companyFolder, *base, progress, cancel));
        checks.push_back(std::move(check));
    }
    return checks;
}

std::string HumanSize(std::uint64_t bytes)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Units step by 1000, not 1024, and stop at TB. Example: 1536000 bytes gives 1536, then 1.536,
    // so "1.5 MB".
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    // Below 1000 the exact byte count is shown, without a decimal.
    if (unit == 0)
        std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string FormsOf(const BackupInfo& b)
{
    std::vector<std::string> forms;
    if (b.manifest) {
        // A manifest's forms are shown in its own order. Without a manifest, the set sorts them,
        // as in "csv+json+xml".
        forms = b.manifest->forms;
    } else {
        std::set<std::string> seen;
        for (const std::string& f : b.files) {
            // Files inside attachment folders are not pages, so their extensions say nothing about
            // the backup's forms.
            if (f.find('/') != std::string::npos)
                continue;
            switch (FormOfPath(f)) {
            case FileForm::Xml:
                seen.insert("xml");
                break;
            case FileForm::Json:
                seen.insert("json");
                break;
            case FileForm::Csv:
                seen.insert("csv");
                break;
            case FileForm::Other:
                break;
            }
        }
        forms.assign(seen.begin(), seen.end());
    }
    std::string text;
    for (const std::string& f : forms)
        text += (text.empty() ? "" : "+") + f;
    return text.empty() ? "-" : text;
}

Judgement Judge(const BackupInfo& b, const VerifyResult& r)
{
    using Kind = Judgement::Kind;
    std::size_t ok = 0;
    for (const FileFinding& f : r.files)
        ok += f.status == "ok";
    const std::string files = std::to_string(r.files.size()) + " files, " + HumanSize(r.bytesRead);
    // The order of the tests matters: a cancel is judged before anything else, and a damaged
    // manifest before the findings, because without a trusted manifest the findings only show
    // whether files parse.
    if (r.cancelled)
        return {Kind::NotProven, "stopped before the end: nothing is judged"};
    if (!b.manifestName.empty() && !b.manifest) {
        return {Kind::Damaged, "DAMAGED: the manifest cannot be trusted (" + b.manifestError + "); of the " +
                                   std::to_string(r.files.size()) + " files found, " + std::to_string(ok) +
                                   " parse"};
    }
    if (!b.manifest) {
        // Without a manifest, sizes and hashes cannot be compared, so any problem is reported as
        // files that do not parse.
        if (r.problems > 0) {
            return {Kind::Damaged,
                    "DAMAGED: " + std::to_string(r.problems) + " of " + std::to_string(r.files.size()) +
                        " files do not parse (made without a manifest, so nothing more can be checked)"};
        }
        return {Kind::NotProven, "unverified: made without a manifest; its " +
                                     std::to_string(r.files.size()) + " files (" + HumanSize(r.bytesRead) +
                                     ") all parse"};
    }
    if (r.problems > 0) {
        return {Kind::Damaged, "DAMAGED: " + std::to_string(r.problems) + " of " +
                                   std::to_string(r.files.size()) + " files are damaged or missing"};
    }
    // Every file can match and the backup can still be incomplete. Each reason from the manifest
    // goes on its own indented line.
    if (!b.manifest->complete) {
        std::string text = "whole (" + files + " match the manifest), but the backup itself is incomplete:";
        for (const std::string& reason : b.manifest->reasons)
            text += "\n    " + reason;
        return {Kind::NotProven, text};
    }
    // Attachments, records and types come from the manifest, not from what was read.
    return {Kind::Verified, "verified: " + files + " and " + std::to_string(b.Attachments()) +
                                " attachments match the manifest; " + std::to_string(b.Records()) +
                                " records in " + std::to_string(b.Types()) + " types"};
}

} // namespace tk::verify
