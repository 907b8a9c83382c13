#pragma once
// What a running backup shows on the command line.
//
// The worker reports a status text ("Customer...", "Throttled by QuickBooks, waiting...") and a
// percentage. The files it has written are counted in the backup folder itself (BackupFolderWatch),
// which also tells the page of the entity type in progress. ProgressView turns these into either a
// one-line bar redrawn in place (on a terminal) or plain lines, one per step (otherwise).

#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

namespace tk::cli {

/// The worker's status text while it waits for a throttled request to be accepted.
inline constexpr const char* kThrottledStatus = "Throttled by QuickBooks, waiting...";

struct ProgressSnapshot {
    wxString entity;      ///< entity type in progress ("Customer"), empty before the first report
    int page = 1;         ///< page of that entity type in progress (from 1)
    int percent = 0;      ///< 0 to 100
    int filesWritten = 0; ///< files of this backup now in the backup folder
    double elapsedSeconds = 0;
    bool throttled = false; ///< waiting for QuickBooks to accept a throttled request
    /// While attachment files download: the worker's text without its dots ("Attachments: 12 of
    /// 150"), shown instead of the entity and page; empty otherwise.
    wxString attachments;
};

/// "[#########-----------]  45%  Customer page 2  12 files  00:01:05" fitted into `width` columns
/// (the bar shrinks first, then the text is cut).
std::string RenderProgressBar(const ProgressSnapshot& snapshot, int width);
/// One file of the backup as found in its folder.
struct WrittenFile {
    wxString entity;
    int page = 1; ///< 1 for CompanyInfo
};

/// Plain line for a file just written: "Customer page 2 saved (12 files, 00:01:05)", or
/// "CompanyInfo saved (1 file, 00:00:00)".
std::string RenderFileLine(const WrittenFile& file, int filesWritten, double elapsedSeconds);
/// "01:05" below an hour, "1:02:03" above.
std::string FormatElapsed(double seconds);

/// Counts the files a backup adds to its folder: names "<company>-<entity>-<stamp>[-<page>].<ext>"
/// with the extension xml, json or csv that were not there when the watch started. The manifest and
/// the report snapshots do not count.
class BackupFolderWatch {
public:
    /// `fileNamePrefix` is the company part of the file names followed by "-".
    BackupFolderWatch(wxString folder, wxString fileNamePrefix);
    /// Remembers the files already there; call before the backup starts.
    void Start();
    /// Looks at the folder again and returns the files found since the last look, by name.
    std::vector<WrittenFile> Scan();
    int FilesWritten() const { return static_cast<int>(m_newFiles.size()); }
    /// Highest page written so far of `entity` (0 when none; 1 for CompanyInfo once written).
    int LastPageWritten(const wxString& entity) const;

private:
    void ListFiles(std::set<wxString>& names) const;

    wxString m_folder;
    wxString m_prefix;
    std::set<wxString> m_before;
    std::set<wxString> m_newFiles;
    std::map<wxString, int> m_lastPage;
};

/// Interprets the worker's reports and the folder watch for display: remembers the entity in
/// progress across throttled waits and derives its page from the pages already written.
class ProgressTracker {
public:
    /// `status` and `percent` as last reported by the worker; `watch` has just been scanned.
    void Update(const wxString& status, int percent, const BackupFolderWatch& watch, double elapsedSeconds);
    const ProgressSnapshot& Snapshot() const { return m_snapshot; }
    /// True when the last Update entered a throttled wait.
    bool ThrottleStarted() const { return m_throttleStarted; }
    /// True when the last Update moved on to another attachment file.
    bool AttachmentStarted() const { return m_attachmentStarted; }

private:
    ProgressSnapshot m_snapshot;
    bool m_throttleStarted = false;
    bool m_attachmentStarted = false;
};

} // namespace tk::cli
