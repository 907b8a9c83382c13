#pragma once
// Shared pieces of the main-window tests: a log target that records what the program reports,
// a main window that records its desktop notifications, a help controller that records what it
// was asked to show, and readers for the files the program writes.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/helpbase.h>
#include <wx/log.h>

#include "app/MainFrame.h"

namespace shelltest {

struct LogEntry {
    wxLogLevel level;
    wxString text;
};

/// Records every message. Status messages also reach the status bar of the top window, as with
/// the program's own target; nothing is ever shown in a box.
class RecordingLog : public wxLogGui {
public:
    std::vector<LogEntry> entries;

    std::vector<wxString> Texts(wxLogLevel level) const;
    void Flush() override {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
};

/// Makes a log target active for its lifetime and restores the previous one after.
class ScopedLogTarget {
public:
    explicit ScopedLogTarget(wxLog* target) : m_previous(wxLog::SetActiveTarget(target)), m_target(target) {}
    ~ScopedLogTarget()
    {
        wxLog::SetActiveTarget(m_previous);
        delete m_target;
    }
    ScopedLogTarget(const ScopedLogTarget&) = delete;
    ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;

private:
    wxLog* m_previous;
    wxLog* m_target;
};

/// The main window, with its desktop notifications recorded (and still shown).
class TestFrame : public MainFrame {
public:
    std::vector<std::pair<wxString, int>> notifications;

    using MainFrame::ProcessWindowEvent;

protected:
    void ShowNotification(const wxString& message, int flags) override
    {
        notifications.emplace_back(message, flags);
        MainFrame::ShowNotification(message, flags);
    }
};

/// Records the pages it is asked to show: "contents" or "section N".
class RecordingHelp : public wxHelpControllerBase {
public:
    std::vector<wxString> shown;

    bool Initialize(const wxString&) override { return true; }
    bool LoadFile(const wxString&) override { return true; }
    bool DisplayContents() override
    {
        shown.push_back("contents");
        return true;
    }
    bool DisplaySection(int section) override
    {
        shown.push_back(wxString::Format("section %d", section));
        return true;
    }
    bool DisplayBlock(long) override { return true; }
    bool KeywordSearch(const wxString&, wxHelpSearchMode) override { return true; }
    bool Quit() override { return true; }
};

/// The per-user files of the temporary home.
wxString PreferencesPath();
wxString LogPath();
/// Deletes the preferences and the log file, so a test starts from a first run.
void ForgetUserFiles();
/// The messages of the log file, unquoted (a line break inside a message stays as backslash-n);
/// copied lines are returned as they are, with their leading "*".
std::vector<wxString> LogMessages();
/// Lets the toolkit run pending events and idle handling (deferred deletions included).
void Pump(int rounds = 5);

/// Sends a command event of the given type and id to the window, as a control or menu would.
void SendCommand(wxWindow* window, wxEventType type, int id, long extra = 0);

} // namespace shelltest
