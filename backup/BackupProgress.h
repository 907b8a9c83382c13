#pragma once
// How a running backup talks to whoever started it.
//
// BackupProgress is the interface the worker thread reports through: its status text and
// percentage, the user's request to cancel, and the one notice that it has ended. The desktop
// window implements it with BackupProgressState (below) and queues its end event from
// BackupEnded; tests and a command-line front end implement their own.
//
// BackupProgressState holds the three values the worker shares with the window, each behind its
// own lock. Lock order: m_progressTextLock, then m_progressPercentLock, then m_cancelLock. The
// worker takes the first two (SetProgress) or the cancel lock alone (IsCancelRequested); the
// window's progress timer takes all three in that order (Poll). No other lock is held meanwhile.

#include <wx/string.h>
#include <wx/thread.h>

class BackupProgress {
public:
    virtual ~BackupProgress() = default;

    /// Worker thread: the current status text and a percentage (1 to 99 while the backup runs,
    /// 100 with the final result text).
    virtual void SetProgress(wxString text, int percent) = 0;
    /// Worker thread: true once the user asked to stop the backup.
    virtual bool IsCancelRequested() = 0;
    /// Worker thread, exactly once, after the final SetProgress: the backup is over. The
    /// implementation must not block on the thread that reads the progress (the window queues
    /// an event).
    virtual void BackupEnded() = 0;
};

class BackupProgressState : public BackupProgress {
public:
    /// Takes the text lock, then the percentage lock, and stores both values.
    void SetProgress(wxString text, int percent) override;
    /// Reads the cancel flag under its lock.
    bool IsCancelRequested() override;

    /// Before a worker exists: clears the cancel flag (no lock needed, no other thread runs).
    void ResetCancel() { m_cancelRequested = false; }
    /// Sets the cancel flag under its lock.
    void RequestCancel();

    /// The progress timer's step: with the text lock and then the percentage lock held, calls
    /// `update(text, percent)`; when it returns false (the user pressed Cancel), sets the cancel
    /// flag under its lock as well. Returns what `update` returned.
    template <typename Update> bool Poll(Update&& update)
    {
        wxCriticalSectionLocker textLock(m_progressTextLock);
        wxCriticalSectionLocker percentLock(m_progressPercentLock);
        const bool goOn = update(static_cast<const wxString&>(m_progressText), m_progressPercent);
        if (!goOn) {
            wxCriticalSectionLocker cancelLock(m_cancelLock);
            m_cancelRequested = true;
        }
        return goOn;
    }

    /// After the worker's end notice (its last SetProgress is behind us): the result text,
    /// read without a lock.
    const wxString& ResultText() const { return m_progressText; }
    /// After the result has been shown: empties the text.
    void ClearResultText() { m_progressText.clear(); }

protected:
    wxString m_progressText;
    wxCriticalSection m_progressTextLock;
    int m_progressPercent = 0;
    wxCriticalSection m_progressPercentLock;
    bool m_cancelRequested = false;
    wxCriticalSection m_cancelLock;
};
