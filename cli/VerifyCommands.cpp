/*
 * Implements the list and verify commands: both find the company backup folders, then print to
 * standard output, with errors on standard error. Folder lookup is shared; `RunList` prints one
 * aligned table per company, while `RunVerify` picks backups per company, prints each finding and
 * verdict, and counts damaged and not-proven results. Those counts decide the exit code, with
 * damage taking priority over not proven.
 */
#include "cli/VerifyCommands.h"

#include <cstdio>
#include <filesystem>

#include <wx/string.h>

#include "backup/BackupFiles.h"
#include "cli/Commands.h"
#include "verify/Verify.h"

namespace fs = std::filesystem;

namespace tk::cli {
namespace {

using CompanyFolder = verify::CompanyBackups;

std::string Number(std::int64_t n)
{
    // A negative count is printed as "-" rather than as a number, so the column shows a dash
    // instead of a value below zero.
    return n < 0 ? std::string("-") : std::to_string(n);
}

// The company folders the command is about: the one named by --company, or every folder in the
// output folder that holds backups (and the output folder itself when it does).
bool FindCompanyFolders(const CliOptions& options, std::vector<CompanyFolder>& folders)
{
    // An empty --output uses the default folder; the value is converted between wxString and UTF-8
    // because the filesystem calls and messages take `std::string`.
    const wxString base =
        options.outputDir.empty() ? DefaultOutputFolder() : wxString::FromUTF8(options.outputDir);
    const std::string baseUtf8 = base.utf8_string();
    if (!options.company.empty()) {
        const std::string path = CompanyBackupFolder(base, wxString::FromUTF8(options.company)).utf8_string();
        std::error_code ec;
        // `ec` keeps `is_directory` from throwing; an unreadable path counts as not a directory
        // and ends the command.
        if (!fs::is_directory(path, ec)) {
            std::fprintf(stderr, "tallykeep-cli: there is no backup folder for '%s' (%s)\n",
                         options.company.c_str(), path.c_str());
            return false;
        }
        // The label is the name as given on the command line, not the folder name.
        folders.push_back({options.company, path, verify::FindBackups(path)});
        return true;
    }
    std::error_code ec;
    if (!fs::is_directory(baseUtf8, ec)) {
        std::fprintf(stderr, "tallykeep-cli: the output folder %s does not exist\n", baseUtf8.c_str());
        return false;
    }
    folders = verify::FindCompanyBackups(baseUtf8);
    return true;
}

} // namespace

ExitCode RunList(const CliOptions& options)
{
    std::vector<CompanyFolder> folders;
    // A missing output folder also ends up here, so it shares the UnknownCompany exit code.
    if (!FindCompanyFolders(options, folders))
        return ExitCode::UnknownCompany;
    // Only the first folder's backups are checked here before deciding there is nothing to list.
    if (folders.empty() || folders.front().backups.empty()) {
        std::printf("No backups found.\n");
        return ExitCode::Ok;
    }
    bool first = true;
    for (const CompanyFolder& company : folders) {
        // `first` keeps a blank line from appearing before the first company's heading.
        std::printf("%s%s (%s)\n", first ? "" : "\n", company.label.c_str(), company.path.c_str());
        first = false;
        // The header and the rows use the same format string, so the columns line up.
        std::printf("%-19s %-9s %6s %10s %12s %10s  %-16s  %s\n", "Time stamp", "Form", "Types", "Records",
                    "Attachments", "Size", "Verdict", "Kind");
        for (const verify::BackupInfo& b : company.backups) {
            std::printf("%-19s %-9s %6s %10s %12s %10s  %-16s  %s\n", b.stamp.c_str(),
                        verify::FormsOf(b).c_str(), Number(b.Types()).c_str(), Number(b.Records()).c_str(),
                        Number(b.Attachments()).c_str(), verify::HumanSize(b.bytes).c_str(),
                        b.Verdict().c_str(), b.Kind().c_str());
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
            // With no --backup and no --all, only the first backup in the list is taken, because
            // `chosen.empty()` is false after it.
            if (options.allBackups || b.stamp == options.backupStamp ||
                (options.backupStamp.empty() && chosen.empty()))
                chosen.push_back(&b);
        }
        if (!options.backupStamp.empty() && chosen.empty()) {
            std::fprintf(stderr, "tallykeep-cli: %s has no backup %s (see 'tallykeep-cli list')\n",
                         company.label.c_str(), options.backupStamp.c_str());
            // A stamp that is not found counts as damage. For example, `--backup X` on a folder
            // without X gives damaged=1 and the BackupDamaged exit, not "No backups found".
            ++damaged;
            continue;
        }
        for (const verify::BackupInfo* b : chosen) {
            ++checked;
            std::printf("%s, backup %s:\n", company.label.c_str(), b->stamp.c_str());
            // When a manifest is named but not loaded, it is reported before the files are
            // checked.
            if (!b->manifestName.empty() && !b->manifest)
                std::printf("  %-16s %s  %s\n", "not trusted", b->manifestName.c_str(),
                            b->manifestError.c_str());
            const verify::VerifyResult r = verify::VerifyBackup(company.path, *b);
            for (const verify::FileFinding& f : r.files) {
                // Files that check out are not printed, but extra files are always printed.
                if (f.status != "ok")
                    std::printf("  %-16s %s  %s\n", f.status.c_str(), f.path.c_str(), f.detail.c_str());
            }
            for (const verify::FileFinding& f : r.extra)
                std::printf("  %-16s %s  %s\n", f.status.c_str(), f.path.c_str(), f.detail.c_str());

            const verify::Judgement judgement = verify::Judge(*b, r);
            if (judgement.kind == verify::Judgement::Kind::Damaged)
                ++damaged;
            else if (judgement.kind == verify::Judgement::Kind::NotProven)
                ++notProven;
            std::printf("  %s\n", judgement.text.c_str());
            if (options.allBackups)
                continue; // each base has its own verdict above or below
            // A change backup is of use only with the backups it builds on: they are checked too.
            for (const verify::BaseCheck& base : verify::VerifyBases(company.path, company.backups, *b)) {
                if (base.judgement.kind == verify::Judgement::Kind::Damaged)
                    ++damaged;
                else if (base.judgement.kind == verify::Judgement::Kind::NotProven)
                    ++notProven;
                std::printf("  base %s: %s\n", base.stamp.c_str(), base.judgement.text.c_str());
            }
        }
    }
    // A missing stamp raises `damaged` without raising `checked`, so that case does not reach this
    // message.
    if (checked == 0 && damaged == 0) {
        std::printf("No backups found.\n");
        return ExitCode::Ok;
    }
    if (damaged > 0)
        return ExitCode::BackupDamaged;
    return notProven > 0 ? ExitCode::BackupNotProven : ExitCode::Ok;
}

} // namespace tk::cli
