#include "cli/VerifyCommands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>

#include <wx/string.h>

#include "backup/BackupFiles.h"
#include "cli/Commands.h"
#include "verify/PageCount.h"
#include "verify/Verify.h"

namespace fs = std::filesystem;

namespace tk::cli {
namespace {

struct CompanyFolder {
    std::string label; ///< the folder's name, as the user knows the company
    std::string path;
    std::vector<verify::BackupInfo> backups;
};

std::string HumanSize(std::uint64_t bytes)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string Number(std::int64_t n)
{
    return n < 0 ? std::string("-") : std::to_string(n);
}

std::string Forms(const verify::BackupInfo& b)
{
    std::vector<std::string> forms;
    if (b.manifest) {
        forms = b.manifest->forms;
    } else {
        std::set<std::string> seen;
        for (const std::string& f : b.files) {
            if (f.find('/') != std::string::npos)
                continue;
            switch (verify::FormOfPath(f)) {
            case verify::FileForm::Xml:
                seen.insert("xml");
                break;
            case verify::FileForm::Json:
                seen.insert("json");
                break;
            case verify::FileForm::Csv:
                seen.insert("csv");
                break;
            case verify::FileForm::Other:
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

// The company folders the command is about: the one named by --company, or every folder in the
// output folder that holds backups (and the output folder itself when it does).
bool FindCompanyFolders(const CliOptions& options, std::vector<CompanyFolder>& folders)
{
    const wxString base =
        options.outputDir.empty() ? DefaultOutputFolder() : wxString::FromUTF8(options.outputDir);
    const std::string baseUtf8 = base.utf8_string();
    if (!options.company.empty()) {
        const std::string path = CompanyBackupFolder(base, wxString::FromUTF8(options.company)).utf8_string();
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            std::fprintf(stderr, "tallykeep-cli: there is no backup folder for '%s' (%s)\n",
                         options.company.c_str(), path.c_str());
            return false;
        }
        folders.push_back({options.company, path, verify::FindBackups(path)});
        return true;
    }
    std::error_code ec;
    if (!fs::is_directory(baseUtf8, ec)) {
        std::fprintf(stderr, "tallykeep-cli: the output folder %s does not exist\n", baseUtf8.c_str());
        return false;
    }
    CompanyFolder top{baseUtf8, baseUtf8, verify::FindBackups(baseUtf8)};
    if (!top.backups.empty())
        folders.push_back(std::move(top));
    std::vector<std::string> names;
    for (fs::directory_iterator it(baseUtf8, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (it->is_directory(dec) && !it->is_symlink(dec))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = (fs::path(baseUtf8) / name).string();
        auto backups = verify::FindBackups(path);
        if (!backups.empty())
            folders.push_back({name, path, std::move(backups)});
    }
    return true;
}

} // namespace

ExitCode RunList(const CliOptions& options)
{
    std::vector<CompanyFolder> folders;
    if (!FindCompanyFolders(options, folders))
        return ExitCode::UnknownCompany;
    if (folders.empty() || folders.front().backups.empty()) {
        std::printf("No backups found.\n");
        return ExitCode::Ok;
    }
    bool first = true;
    for (const CompanyFolder& company : folders) {
        std::printf("%s%s (%s)\n", first ? "" : "\n", company.label.c_str(), company.path.c_str());
        first = false;
        std::printf("%-19s %-9s %6s %10s %12s %10s  %s\n", "Time stamp", "Form", "Types", "Records",
                    "Attachments", "Size", "Verdict");
        for (const verify::BackupInfo& b : company.backups) {
            std::printf("%-19s %-9s %6s %10s %12s %10s  %s\n", b.stamp.c_str(), Forms(b).c_str(),
                        Number(b.Types()).c_str(), Number(b.Records()).c_str(),
                        Number(b.Attachments()).c_str(), HumanSize(b.bytes).c_str(), b.Verdict().c_str());
        }
    }
    return ExitCode::Ok;
}

ExitCode RunVerify(const CliOptions& options)
{
    std::vector<CompanyFolder> folders;
    if (!FindCompanyFolders(options, folders))
        return ExitCode::UnknownCompany;
    int damaged = 0, notProven = 0, checked = 0;
    for (const CompanyFolder& company : folders) {
        std::vector<const verify::BackupInfo*> chosen;
        for (const verify::BackupInfo& b : company.backups) {
            if (options.allBackups || b.stamp == options.backupStamp ||
                (options.backupStamp.empty() && chosen.empty()))
                chosen.push_back(&b);
        }
        if (!options.backupStamp.empty() && chosen.empty()) {
            std::fprintf(stderr, "tallykeep-cli: %s has no backup %s (see 'tallykeep-cli list')\n",
                         company.label.c_str(), options.backupStamp.c_str());
            ++damaged;
            continue;
        }
        for (const verify::BackupInfo* b : chosen) {
            ++checked;
            std::printf("%s, backup %s:\n", company.label.c_str(), b->stamp.c_str());
            if (!b->manifestName.empty() && !b->manifest)
                std::printf("  %-16s %s  %s\n", "not trusted", b->manifestName.c_str(),
                            b->manifestError.c_str());
            const verify::VerifyResult r = verify::VerifyBackup(company.path, *b);
            std::size_t ok = 0;
            for (const verify::FileFinding& f : r.files) {
                if (f.status == "ok")
                    ++ok;
                else
                    std::printf("  %-16s %s  %s\n", f.status.c_str(), f.path.c_str(), f.detail.c_str());
            }
            for (const verify::FileFinding& f : r.extra)
                std::printf("  %-16s %s  %s\n", f.status.c_str(), f.path.c_str(), f.detail.c_str());

            std::string verdict;
            const std::string files = std::to_string(r.files.size()) + " files, " + HumanSize(r.bytesRead);
            if (!b->manifestName.empty() && !b->manifest) {
                ++damaged;
                verdict = "DAMAGED: the manifest cannot be trusted; of the " +
                          std::to_string(r.files.size()) + " files found, " + std::to_string(ok) + " parse";
            } else if (!b->manifest) {
                if (r.problems > 0) {
                    ++damaged;
                    verdict = "DAMAGED: " + std::to_string(r.problems) + " of " +
                              std::to_string(r.files.size()) +
                              " files do not parse (made without a manifest, so nothing more can be checked)";
                } else {
                    ++notProven;
                    verdict = "unverified: made without a manifest; every one of its " + files + " parses";
                }
            } else if (r.problems > 0) {
                ++damaged;
                verdict = "DAMAGED: " + std::to_string(r.problems) + " of " + std::to_string(r.files.size()) +
                          " files are damaged or missing";
            } else if (!b->manifest->complete) {
                ++notProven;
                verdict = "whole (" + files + " match the manifest), but the backup itself is incomplete:";
                for (const std::string& reason : b->manifest->reasons)
                    verdict += "\n    " + reason;
            } else {
                verdict = "verified: " + files + " and " + std::to_string(b->Attachments()) +
                          " attachments match the manifest; " + std::to_string(b->Records()) +
                          " records in " + std::to_string(b->Types()) + " types";
            }
            std::printf("  %s\n", verdict.c_str());
        }
    }
    if (checked == 0 && damaged == 0) {
        std::printf("No backups found.\n");
        return ExitCode::Ok;
    }
    if (damaged > 0)
        return ExitCode::BackupDamaged;
    return notProven > 0 ? ExitCode::BackupNotProven : ExitCode::Ok;
}

} // namespace tk::cli
