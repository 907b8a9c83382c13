#pragma once
// What the benchmarks that run whole backups share: prompts that choose the stored company and
// answer nothing else, and a progress that waits for the worker's end.

#include <condition_variable>
#include <mutex>

#include "QBCommon/UserPrompts.h"
#include "backup/BackupProgress.h"

namespace tk::bench {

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
