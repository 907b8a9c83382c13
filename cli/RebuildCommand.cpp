/*
 * Checks the --at stamp, finds the company's backup folder under the output folder, fills one
 * rebuild request and hands it to the core's Rebuild, then turns the result into terminal lines
 * and an exit code. The request carries the company folder, the stamp, the form name, the output
 * folder and a progress callback that prints each message at once. After a rebuild it prints the
 * chain of stamps, the counts written, each verification finding that is not ok and the verdict.
 * The exit code then follows that verdict, not only whether the rebuild ran.
 */
#include "cli/RebuildCommand.h"

#include <cstdio>
#include <filesystem>

#include <wx/string.h>

#include "backup/BackupFiles.h"
#include "cli/Commands.h"
#include "rebuild/Rebuild.h"
#include "verify/BackupNames.h"
#include "verify/ManifestWriter.h"

namespace fs = std::filesystem;

namespace tk::cli {

ExitCode RunRebuild(const CliOptions& options)
{
    // The stamp names the default folder too, so it must be one before anything else is done.
    if (!verify::IsBackupStamp(options.atStamp)) {
        std::fprintf(stderr,
                     "tallykeep-cli: --at needs a backup time stamp such as 2026-12-15-200452, not '%s'\n",
                     options.atStamp.c_str());
        return ExitCode::Usage;
    }
    // --output when given, otherwise the default output folder; the same base is used both for the
    // company folder and for the default --into folder below.
    const wxString base =
        options.outputDir.empty() ? DefaultOutputFolder() : wxString::FromUTF8(options.outputDir);
    const std::string companyFolder =
        CompanyBackupFolder(base, wxString::FromUTF8(options.company)).utf8_string();
    std::error_code ec;
    // The error_code overload turns an unreadable path into "no folder" instead of throwing, so
    // that case also gives UnknownCompany.
    if (!fs::is_directory(companyFolder, ec)) {
        std::fprintf(stderr, "tallykeep-cli: there is no backup folder for '%s' (%s)\n",
                     options.company.c_str(), companyFolder.c_str());
        return ExitCode::UnknownCompany;
    }
    rebuild::RebuildRequest request;
    request.companyFolder = companyFolder;
    request.stamp = options.atStamp;
    // Xml gives "xml", Json gives "json", and any other format falls through to "csv".
    request.form = options.format == Format::Xml ? "xml" : options.format == Format::Json ? "json" : "csv";
    // Beside the company folders, named so that it is never taken for the company's own folder.
    request.outputFolder = options.intoDir.empty()
                               ? (fs::path(base.utf8_string()) /
                                  (SafeNameComponent(wxString::FromUTF8(options.company)).utf8_string() +
                                   " (rebuilt " + options.atStamp + ")"))
                                     .string()
                               : options.intoDir;
    // Flushing after each line makes progress appear at once even when stdout is a pipe or a file.
    request.progress = [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    };

    const rebuild::RebuildResult r = rebuild::Rebuild(request);
    if (r.outcome != rebuild::RebuildResult::Outcome::Rebuilt) {
        std::fprintf(stderr, "tallykeep-cli: cannot rebuild the backup %s of '%s': %s\n",
                     options.atStamp.c_str(), options.company.c_str(), r.error.c_str());
        // Only a refused chain counts as a damaged backup; every other failure of the core gives
        // Failed.
        return r.outcome == rebuild::RebuildResult::Outcome::ChainRefused ? ExitCode::BackupDamaged
                                                                          : ExitCode::Failed;
    }
    std::string chain;
    // Joins the stamps in chain order, e.g. {A, B, C} becomes "A + B + C"; the first gets no
    // separator because chain is still empty then.
    for (const std::string& stamp : r.chain)
        chain += (chain.empty() ? "" : " + ") + stamp;
    std::printf("Rebuilt the backup %s of '%s' from %s\n", options.atStamp.c_str(), options.company.c_str(),
                chain.c_str());
    std::printf("  %s records in %d types, %s attachment files, written as %s into %s\n",
                verify::GroupedNumber(r.records).c_str(), r.types,
                verify::GroupedNumber(static_cast<std::int64_t>(r.attachments)).c_str(), request.form.c_str(),
                request.outputFolder.c_str());
    if (r.attachmentsMissing > 0)
        std::printf("  %zu attachment files are in no backup of the chain\n", r.attachmentsMissing);
    for (const verify::FileFinding& f : r.verify.files)
        if (f.status != "ok")
            std::printf("  %-16s %s  %s\n", f.status.c_str(), f.path.c_str(), f.detail.c_str());
    std::printf("  %s\n", r.judgement.text.c_str());
    // The backup is already written at this point, yet the command gives Ok only when verifying it
    // gave Verified; any other judgement gives Failed.
    return r.judgement.kind == verify::Judgement::Kind::Verified ? ExitCode::Ok : ExitCode::Failed;
}

} // namespace tk::cli
