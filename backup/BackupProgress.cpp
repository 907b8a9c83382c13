/*
 * Implements the worker's side of BackupProgressState, and each value is read or written only
 * under its own lock.
 */
#include "backup/BackupProgress.h"

void BackupProgressState::SetProgress(wxString text, int percent)
{
    // The locks are taken in the same order as Poll, text then percentage, so the two threads
    // cannot deadlock.
    wxCriticalSectionLocker textLock(m_progressTextLock);
    m_progressText = std::move(text);
    wxCriticalSectionLocker percentLock(m_progressPercentLock);
    m_progressPercent = percent;
    // The lockers release the percentage lock first, then the text lock.
}

bool BackupProgressState::IsCancelRequested()
{
    wxCriticalSectionLocker cancelLock(m_cancelLock);
    return m_cancelRequested;
}

void BackupProgressState::RequestCancel()
{
    wxCriticalSectionLocker cancelLock(m_cancelLock);
    m_cancelRequested = true;
}
