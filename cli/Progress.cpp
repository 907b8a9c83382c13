/*
 * Builds the command-line progress display of a backup. BackupFolderWatch lists the backup folder:
 * Start records the files already there, and each Scan reports the new, well-named files and notes
 * the highest page per entity. ProgressTracker::Update joins the worker's latest status text with
 * that watch into a ProgressSnapshot. RenderProgressBar and RenderFileLine then turn the snapshot,
 * or a single file, into text. Scan must run before Update so the page and file count are current.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "backup/BackupFiles.h"

namespace tk::cli {

std::string FormatElapsed(double seconds)
{
    // Negative times show as zero. For example, 3725 seconds gives "1:02:05", and 65 seconds gives
    // "01:05".
    const long total = std::max(0L, static_cast<long>(seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

namespace {
std::string StepText(const ProgressSnapshot& s)
{
    // While attachments download, their text replaces the entity and page. CompanyInfo has a
    // single file, so it shows no page.
    if (!s.attachments.empty())
        return s.attachments.utf8_string();
    if (s.entity.empty())
        return "starting";
    std::string text = s.entity.utf8_string();
    if (s.entity != "CompanyInfo")
        text += " page " + std::to_string(s.page);
    return text;
}

std::string FilesText(int files)
{
    return std::to_string(files) + (files == 1 ? " file" : " files");
}
} // namespace

std::string RenderProgressBar(const ProgressSnapshot& s, int width)
{
    const int percent = std::clamp(s.percent, 0, 100);
    char percentText[8];
    std::snprintf(percentText, sizeof percentText, "%3d%%", percent);
    std::string tail = std::string("  ") + percentText + "  " + StepText(s) + "  " +
                       FilesText(s.filesWritten) + "  " + FormatElapsed(s.elapsedSeconds);
    if (s.throttled)
        tail += "  throttled, waiting...";
    const int columns = std::max(width - 1, 10); // the last column would wrap on some terminals
    // For width 80 the line may use 79 columns. With a 40-character tail the bar gets min(30, 37)
    // = 30 cells, and at 45% it fills 45 × 30 / 100 = 13 of them.
    int barWidth = std::min(30, columns - static_cast<int>(tail.size()) - 2);
    std::string line;
    if (barWidth >= 5) {
        const int filled = percent * barWidth / 100;
        line = "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
        line += tail;
    } else {
        // When fewer than 5 bar cells fit, the bar is dropped together with the two spaces that
        // would have separated it from the text.
        line = tail.substr(2);
    }
    if (static_cast<int>(line.size()) > columns)
        line.resize(static_cast<size_t>(columns));
    return line;
}

std::string RenderFileLine(const WrittenFile& file, int filesWritten, double elapsedSeconds)
{
    std::string line = file.entity.utf8_string();
    if (file.entity != "CompanyInfo")
        line += " page " + std::to_string(file.page);
    return line + " saved (" + FilesText(filesWritten) + ", " + FormatElapsed(elapsedSeconds) + ")";
}

BackupFolderWatch::BackupFolderWatch(wxString folder, wxString fileNamePrefix)
    : m_folder(std::move(folder)), m_prefix(std::move(fileNamePrefix))
{
}

void BackupFolderWatch::ListFiles(std::set<wxString>& names) const
{
    if (!wxDir::Exists(m_folder))
        return;
    wxLogNull quiet; // a folder that vanishes meanwhile is not worth a message
    wxDir dir(m_folder);
    if (!dir.IsOpened())
        return;
    wxString name;
    for (bool more = dir.GetFirst(&name, m_prefix + "*", wxDIR_FILES | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name))
        names.insert(name);
}

void BackupFolderWatch::Start()
{
    m_before.clear();
    m_newFiles.clear();
    m_lastPage.clear();
    ListFiles(m_before);
}

std::vector<WrittenFile> BackupFolderWatch::Scan()
{
    std::vector<WrittenFile> found;
    std::set<wxString> now;
    ListFiles(now);
    for (const auto& name : now) {
        // A name is reported once: files present at Start, or seen in an earlier Scan, are
        // skipped.
        if (m_before.count(name) || m_newFiles.count(name))
            continue;
        const wxString ext = name.AfterLast('.');
        if (ext != "xml" && ext != "json" && ext != "csv")
            continue;
        // <entity>-YYYY-MM-DD-HHMMSS[-page]
        const wxString rest = name.Mid(m_prefix.length()).BeforeLast('.');
        const wxString entity = rest.BeforeFirst('-');
        const wxString afterEntity = rest.Mid(entity.length() + 1);
        constexpr size_t kStampLength = 17;
        // The manifest is no backup file; its verdict is shown at the end.
        if (entity.empty() || entity == "Manifest" || afterEntity.length() < kStampLength)
            continue;
        long page = 1;
        // Exactly 17 characters after the entity means page 1. Anything longer must be '-'
        // followed by a number, as in "-3" for page 3, or the file is ignored.
        if (afterEntity.length() > kStampLength &&
            (afterEntity[kStampLength] != '-' || !afterEntity.Mid(kStampLength + 1).ToLong(&page)))
            continue;
        m_newFiles.insert(name);
        int& last = m_lastPage[entity];
        last = std::max(last, static_cast<int>(page));
        found.push_back(WrittenFile{entity, static_cast<int>(page)});
    }
    // Files found in one look are listed in the order the backup writes them.
    auto order = [](const WrittenFile& file) {
        // An entity missing from BackupEntities gets the end position, so it sorts after all known
        // entities.
        const auto it = std::find(BackupEntities.begin(), BackupEntities.end(), file.entity);
        return std::make_pair(it - BackupEntities.begin(), file.page);
    };
    std::sort(found.begin(), found.end(),
              [&](const WrittenFile& a, const WrittenFile& b) { return order(a) < order(b); });
    return found;
}

int BackupFolderWatch::LastPageWritten(const wxString& entity) const
{
    const auto it = m_lastPage.find(entity);
    return it == m_lastPage.end() ? 0 : it->second;
}

void ProgressTracker::Update(const wxString& status, int percent, const BackupFolderWatch& watch,
                             double elapsedSeconds)
{
    const bool wasThrottled = m_snapshot.throttled;
    m_snapshot.throttled = status == kThrottledStatus;
    // Only a single word ending in "..." such as "Customer..." sets the entity. Texts with spaces,
    // like the attachment or throttled status, leave the last entity in place.
    if (!m_snapshot.throttled && status.EndsWith("...") && !status.Contains(" "))
        m_snapshot.entity = status.Left(status.length() - 3);
    const wxString attachments = m_snapshot.attachments;
    if (status.StartsWith("Attachments: ") && status.EndsWith("..."))
        m_snapshot.attachments = status.Left(status.length() - 3);
    else if (!m_snapshot.throttled)
        m_snapshot.attachments.clear();
    // Set only when the attachment text changes to a new non-empty value, for example from
    // "Attachments: 11 of 150" to "Attachments: 12 of 150".
    m_attachmentStarted = !m_snapshot.attachments.empty() && m_snapshot.attachments != attachments;
    m_snapshot.percent = percent;
    m_snapshot.filesWritten = watch.FilesWritten();
    m_snapshot.elapsedSeconds = elapsedSeconds;
    // One form per run: the page in progress follows the last one written of the same entity.
    m_snapshot.page = m_snapshot.entity == "CompanyInfo" ? 1 : watch.LastPageWritten(m_snapshot.entity) + 1;
    m_throttleStarted = m_snapshot.throttled && !wasThrottled;
}

} // namespace tk::cli
