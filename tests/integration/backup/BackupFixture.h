#pragma once
// A backup test's world: the in-process sandbox, a QBOnline connected to its company through an
// access file of its own, an output folder, and a progress recorder that runs backups to the end.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "QboSandbox.h"
#include "backup/BackupProgress.h"
#include "support/ScriptedPrompts.h"
#include "support/TestHome.h"

namespace tk::test {

/// Records every report of a worker; can ask it to stop when a status text shows up, or fail the
/// first report of a status text with an exception (an unexpected error inside the backup).
class RecordingProgress : public BackupProgressState {
public:
    struct Report {
        std::string text;
        int percent;
    };

    void SetProgress(wxString text, int percent) override;
    void BackupEnded() override;

    explicit RecordingProgress(std::string cancelOn = {}, std::string throwOn = {},
                               std::function<void(const std::string&)> onReport = {})
        : m_cancelOn(std::move(cancelOn)), m_throwOn(std::move(throwOn)), m_onReport(std::move(onReport))
    {
    }
    /// Waits (at most two minutes) for the end notice; false if it did not come.
    bool WaitForEnd();

    std::vector<Report> Reports() const;
    int EndCount() const;
    /// Seconds from the first report of `text` to the end notice (-1 if never reported).
    double SecondsFromFirst(const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<Report> m_reports;
    std::vector<double> m_times;
    double m_endTime = 0;
    int m_endCount = 0;
    std::string m_cancelOn;
    std::string m_throwOn;
    bool m_thrown = false;
    std::function<void(const std::string&)> m_onReport;
};

struct BackupRun {
    bool xml = false;
    bool json = false;
    bool csv = false;
    bool structuredXml = true;
    bool structuredJson = true;
    int pauseMs = 0;          ///< the product pauses 100 ms
    int throttleWaitMs = 20;  ///< the product waits 1500 ms
    std::string folder;       ///< default: the test's output folder
    std::string cancelOn;     ///< cancel when the worker reports this status text
    std::string throwOn;      ///< throw std::runtime_error("injected fault") at its first report
    bool attachments = true;  ///< download the files of attachments
    bool changesOnly = false; ///< a change backup when one can be made
    std::size_t cdcCap = 0;   ///< 0: the product's
    /// Called on the worker's thread with every status text it reports, before it goes on.
    std::function<void(const std::string&)> onReport;

    BackupRun& Xml(bool structured = true) { return xml = true, structuredXml = structured, *this; }
    BackupRun& Json(bool structured = true) { return json = true, structuredJson = structured, *this; }
    BackupRun& Csv() { return csv = true, *this; }
    BackupRun& Pauses(int pause, int throttleWait)
    {
        return pauseMs = pause, throttleWaitMs = throttleWait, *this;
    }
    BackupRun& Into(const std::string& path) { return folder = path, *this; }
    BackupRun& CancelOn(const std::string& text) { return cancelOn = text, *this; }
    BackupRun& ThrowOn(const std::string& text) { return throwOn = text, *this; }
    BackupRun& NoAttachments() { return attachments = false, *this; }
    BackupRun& ChangesOnly() { return changesOnly = true, *this; }
    BackupRun& CdcCap(std::size_t cap) { return cdcCap = cap, *this; }
    BackupRun& OnReport(std::function<void(const std::string&)> f) { return onReport = std::move(f), *this; }
};

class BackupFixture : public ::testing::Test {
protected:
    /// Starts the sandbox with `options` and connects to its company. The default company is
    /// Tiny (a handful of records of each type, Budget and CompanyCurrency empty).
    void Connect(qbo::SandboxOptions options = TinyCompany());
    static qbo::SandboxOptions TinyCompany();
    /// Connects again, which refreshes the tokens (after the sandbox's clock moved on, say).
    void Reconnect();

    /// Runs one backup on its worker thread to the end and returns its result text without the
    /// manifest's verdict line, which is kept in m_verdict.
    std::string Backup(const BackupRun& run);

    /// Names of the files in a folder, sorted, without the manifest and the report snapshots.
    static std::vector<std::string> FilesIn(const std::string& folder);
    /// Names of every file in a folder, sorted.
    static std::vector<std::string> AllFilesIn(const std::string& folder);
    /// A manifest or report snapshot, by its name.
    static bool IsVerificationFile(const std::string& name);
    /// The time stamp shared by the backup's files (taken from the CompanyInfo file's name).
    std::string StampOf(const std::vector<std::string>& files) const;
    /// The answer the sandbox gives now to `query` in the given form, with its time stamp, as
    /// raw bytes.
    std::string FetchQuery(const std::string& query, bool json);
    std::string FetchCompanyInfo(bool json);
    /// The change data capture answer the sandbox gives now for `entities` (comma separated)
    /// changed since `changedSince`, as raw bytes.
    std::string FetchCdc(const std::string& entities, const std::string& changedSince, bool json);
    /// Page queries the sandbox received, in order ("select * from Customer STARTPOSITION ...").
    std::vector<std::string> Queries() const;
    /// The count queries it received, in order ("select count(*) from Customer ...").
    std::vector<std::string> CountQueries() const;

    std::unique_ptr<qbo::Sandbox> m_sandbox;
    TempDir m_accessDir;
    std::unique_ptr<AccessFile> m_access;
    ScriptedPrompts m_prompts;
    std::unique_ptr<QBOnline> m_qbo;
    TempDir m_out;
    std::unique_ptr<RecordingProgress> m_progress; ///< of the latest backup
    std::string m_verdict; ///< of the latest backup: "Verified: ..." or "Not verified: ..."; empty: none
    std::string m_companyName;

private:
    std::string Fetch(const std::string& path, bool json);
    std::string m_accessToken;
};

/// The answer with the value of its time stamp removed (it differs from request to request).
std::string WithoutTime(std::string answer);
/// The answer with the query string of every file-host address removed: each answer signs fresh
/// addresses with their own expiry.
std::string WithoutFreshAddresses(std::string answer);

} // namespace tk::test
