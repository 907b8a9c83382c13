/*
 * Carries the backup's progress between threads for the command line: the worker writes the status
 * text, percentage and end flag under one mutex, and the main thread waits on the condition
 * variable for the end and copies the latest status out. Cancellation is read from the interrupt
 * flag rather than kept here.
 */
#include "cli/CliBackupProgress.h"

#include <chrono>

#include "cli/Terminal.h"

namespace tk::cli {

void CliBackupProgress::SetProgress(wxString text, int percent)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A deep copy: wxString may share its buffer, and the main thread reads this copy.
    m_text = wxString(text.wc_str());
    m_percent = percent;
}

bool CliBackupProgress::IsCancelRequested()
{
    return Interrupted();
}

void CliBackupProgress::BackupEnded()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
    }
    // Notified after the lock is released; because WaitForEnd waits on m_ended as its predicate,
    // an end notice sent before the wait begins is not lost.
    m_endedSignal.notify_all();
}

bool CliBackupProgress::WaitForEnd(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_endedSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_ended; });
}

void CliBackupProgress::Latest(wxString& text, int& percent)
{
    std::lock_guard<std::mutex> lock(m_lock);
    text = wxString(m_text.wc_str());
    percent = m_percent;
}

} // namespace tk::cli
