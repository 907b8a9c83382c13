#pragma once
// The backup worker's progress, cancel request and end notice, for the command line.
//
// The worker thread reports through the BackupProgress interface; the main thread waits for the
// end and polls the latest report to draw the progress. The cancel request is the Ctrl-C flag
// (Interrupted()), so pressing Ctrl-C acts like the Cancel button of the desktop application.

#include <condition_variable>
#include <mutex>

#include <wx/string.h>

#include "backup/BackupProgress.h"

namespace tk::cli {

class CliBackupProgress : public BackupProgress {
public:
    // Worker thread.
    void SetProgress(wxString text, int percent) override;
    bool IsCancelRequested() override;
    void BackupEnded() override;

    // Main thread.
    /// Waits up to `milliseconds` for the end notice; true once it has come.
    bool WaitForEnd(int milliseconds);
    /// The latest status text and percentage (after the end: the result text and 100).
    void Latest(wxString& text, int& percent);

private:
    std::mutex m_lock;
    std::condition_variable m_endedSignal;
    wxString m_text;
    int m_percent = 0;
    bool m_ended = false;
};

} // namespace tk::cli
