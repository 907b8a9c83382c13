#pragma once
// WorkerThread: one backup of the connected company, on a detached thread of its own.
//
// Whoever starts a backup creates the thread object for its BackupProgress, calls Create, sets
// the public members below and calls Run; after that it never touches the object again, which
// deletes itself when the thread ends. The worker downloads the company information and then
// every other entity type of BackupEntities page by page (1000 records a page), and has every
// answer saved in each selected form into m_backupFolder. Exchange rates are asked for only when
// the Preferences answer says the company uses multiple currencies. After the Attachable pages,
// the files of the file-backed attachments are downloaded into the attachments folder (see
// AttachmentFiles.h) unless m_saveAttachments is off; when any of them is not saved, the result
// text's first line is followed by "The backup is incomplete: N of M attachment files were not
// saved." on a line of its own. It reports its status and percentage
// through the BackupProgress, stops early when the progress says the user cancelled (or the
// thread is asked to stop), and ends with the result text ("Downloaded 12 of 32 backup files.",
// followed after a blank line by every message reported on this thread during the backup) as its
// last SetProgress, then calls BackupEnded once.
//
// While it runs, the worker has the connection to itself: nothing else may use m_connection.
// After the last page the worker keeps snapshots of the company's reports (see ReportSnapshots)
// in the backup's form (JSON for a CSV backup) and ends the backup with its manifest
// (verify/ManifestWriter.h): every file with its hash, the records of each type against QuickBooks'
// own count (asked right after the type's pages, and once more when they differ), the attachment
// files, the checks of the trial balance and balance sheet, the messages and the verdict. The
// manifest is written last and atomically, also for a backup that stopped short (its verdict then
// says why), and its one-line summary follows the first line of the result text ("Verified: ..."
// or "Not verified: ...").
//
// Every request is preceded by a short pause, and a throttled request is repeated after a longer
// wait, as often as it takes; both durations can be changed for tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <wx/filename.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "backup/AttachmentFiles.h"

class BackupProgress;
class QBOnline;
namespace tk::verify {
class ManifestWriter;
}

class WorkerThread : public wxThread {
public:
    /// A detached thread object reporting to `progress`, which must outlive the thread (until
    /// BackupEnded has returned).
    explicit WorkerThread(BackupProgress* progress);
    ~WorkerThread() override;

    // Set before Run.
    QBOnline* m_connection = nullptr; ///< the connected company; not owned
    wxString m_backupFolder;          ///< receives the files (created one level deep if missing)
    bool m_saveXml = false;
    bool m_saveJson = false;
    bool m_saveCsv = false;
    bool m_structuredXml = true;   ///< re-indented rather than raw XML
    bool m_structuredJson = true;  ///< re-indented rather than raw JSON
    bool m_saveAttachments = true; ///< download the files of attachments too
    /// The manifest with its counts and report snapshots. Off only to measure what they cost.
    bool m_writeManifest = true;
    /// A change backup when a complete backup of the same form to build on is in the folder and
    /// QuickBooks still keeps the changes since (changes/ChangeCapture.h); otherwise a full backup,
    /// and the result's messages say why. Its files: the CDC answers and the answers of queries by
    /// Id as QuickBooks sent them (`<company>-Changes-<stamp>-<n>.<ext>`, to be applied in order),
    /// pages of the types CDC does not cover (or that changed too much for one answer), and the
    /// attachment files of new or changed attachments. No report snapshots.
    bool m_changesOnly = false;

    /// Pause before the requests of every page and after the company information in XML
    /// (100 ms), and the wait before a throttled request is repeated (1500 ms).
    void SetPauses(int pauseMs, int throttleWaitMs);
    /// From how many objects a CDC answer counts as cut (QuickBooks': 1000); for tests.
    void SetCdcCap(std::size_t cap) { m_cdcCap = cap; }

protected:
    ExitCode Entry() override;

private:
    void DownloadAll();
    void ReportProgress(unsigned done);
    void WaitThrottled(int done);
    bool StopRequested();
    /// The first line of the result: "Downloaded <m_done> of <m_totalFiles> backup files."
    wxString DownloadedText() const;
    template <typename Request> bool RequestWithThrottling(Request&& request, int done);

    void ReadFetchedPage(const wxString& entity, const wxFileName& response, bool json);
    void DownloadAttachments(const wxString& stamp, int done);

    /// Records a file just written in the manifest.
    void AddToManifest(const wxFileName& output, const wxString& entity, std::int64_t records);
    /// QuickBooks' count of `entity` (same condition as its pages) from the response file.
    std::optional<std::int64_t> AskCount(const wxString& entity, const wxString& asOfDate, bool json,
                                         int done);
    void CountEntity(const wxString& entity, const wxString& asOfDate, std::int64_t records, int done);
    void SaveReports(const wxString& stamp, int done);
    /// Decides, after the company information, whether this backup can be a change backup.
    void ChooseChangeBackup(const wxString& response, bool json);
    /// Asks CDC and queries by Id for the changes since the base; types too busy for CDC's cap
    /// go into m_wholeTypes. False when the backup cannot go on.
    bool DownloadChanges(const wxString& stamp, int& done);
    /// Saves an answer as the next change file; false (reported) when it cannot be written.
    bool SaveChangeFile(const std::string& body, const wxString& stamp, int& done);
    /// Asks for records by Id, `asks` holding each type's Ids (active records or not), a hundred Ids
    /// a query and up to 30 queries a request (a batch). Each query's answer is saved as a change
    /// file and given to `answered` with its type. False (reported) when the backup cannot go on.
    bool QueryByIds(const std::vector<std::pair<std::string, std::vector<std::string>>>& asks,
                    const wxString& stamp, int& done,
                    const std::function<void(const std::string& entity, const std::string& body)>& answered);
    /// Writes the manifest with the messages of the backup; returns its summary line (empty when
    /// there is no manifest).
    wxString FinishManifest(const wxString& messages);

    bool SaveXMLResponse(wxFileName response, wxFileName output, int& count);
    bool SaveJSONResponse(wxFileName response, wxFileName output, int& count);
    bool SaveCSVResponse(wxFileName response, wxFileName output, int& count);

    BackupProgress* m_progress;
    int m_totalFiles = 1;
    int m_done = 0; ///< files written so far
    wxString m_status;
    wxString m_companyName;
    bool m_multicurrency = false;
    std::vector<tk::AttachmentRef> m_attachments;
    bool m_attachmentsRan = false;
    size_t m_attachmentsSaved = 0;
    std::unique_ptr<tk::verify::ManifestWriter> m_manifest;
    bool m_finished = false;               ///< every type was fetched and saved
    bool m_changeBackup = false;           ///< this backup holds changes only (decided after CompanyInfo)
    std::string m_changesSince;            ///< the base's service time
    std::string m_changesUntil;            ///< the earliest time of this backup's CDC answers
    int m_changeFiles = 0;                 ///< change files written
    std::vector<std::string> m_wholeTypes; ///< CDC types fetched whole in this change backup
    std::size_t m_cdcCap;                  ///< from how many objects a CDC answer counts as cut
    int m_pauseMs = 100;
    int m_throttleWaitMs = 1500;
};
