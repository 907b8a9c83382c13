#pragma once
// What the benchmarks that run whole backups share: an access file holding the company, prompts
// that choose the stored company and answer nothing else, and a progress that waits for the
// worker's end.

#include <condition_variable>
#include <cstdio>
#include <string>
#include <mutex>

#include "QBCommon/AccessFile.h"
#include "QBCommon/UserPrompts.h"
#include "backup/BackupProgress.h"

namespace tk::bench {

/// Creates the access file `access` (password "benchmark") holding one company with these tokens,
/// valid for 100 days. False (said on standard error) when it cannot be made.
inline bool StoreCompany(AccessFile& access, const wxString& clientId, wxString companyName,
                         const wxString& realmId, const std::string& accessToken,
                         const std::string& refreshToken)
{
    const wxString password = "benchmark";
    if (access.CreateNew(password) && access.Load(clientId) && access.CheckPassword(password) &&
        access.SaveCompany(companyName, realmId, accessToken, refreshToken,
                           wxDateTime::Now() + wxDateSpan::Days(100)))
        return true;
    std::fprintf(stderr, "cannot prepare the access file\n");
    return false;
}

/// Answers the one question of a reconnection: the first stored company.
class FirstCompany : public tk::UserPrompts {
public:
    PasswordAnswer AskPassword(const wxString&, const wxString&, wxString&) override
    {
        return PasswordAnswer::Cancel;
    }
    bool AskNewPassword(const wxString&, const wxString&, wxString&) override { return false; }
    int ChooseFromList(const wxString&, const wxString&, const wxArrayString&) override { return 0; }
    bool ConfirmBrowserOpening(const wxString&, const wxString&) override { return false; }
    bool OpenUrl(const wxString&) override { return false; }
    void WaitForBrowser(int) override {}
    bool AskAuthorisationCodes(const wxString&, wxString&, wxString&) override { return false; }
    bool ConfirmCompanyNameChange(const wxString&, const wxString&) override { return false; }
    bool ConfirmUpdateDownload(const wxString&, const wxString&) override { return false; }
    void ShowStatus(const wxString&) override {}
    void SetHelpTopic(int) override {}
};

/// A backup's progress that lets the benchmark wait for its end.
class WaitForEnd : public BackupProgressState {
public:
    void BackupEnded() override
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_ended.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
};

} // namespace tk::bench
