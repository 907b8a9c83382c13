/*
 * Helpers for the main-window tests: a log target that keeps messages in memory, paths of the
 * per-user files, a reader that turns the log file back into message strings, and helpers that
 * pump the event loop and send command events. ForgetUserFiles is called before a window is made,
 * so a test starts with no preferences and no log file.
 */
#include "ShellTestSupport.h"

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "Common/ComLog.h"
#include "support/TestHome.h"

namespace shelltest {

std::vector<wxString> RecordingLog::Texts(wxLogLevel level) const
{
    std::vector<wxString> texts;
    for (const auto& e : entries)
        if (e.level == level)
            texts.push_back(e.text);
    return texts;
}

void RecordingLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    // Debug and trace messages are dropped, so Texts never returns them and they never reach the
    // status bar.
    if (level == wxLOG_Debug || level == wxLOG_Trace)
        return;
    entries.push_back({level, msg});
    // Only status messages go on to the base class, which puts them on the status bar; errors and
    // plain messages stay in entries and never open a box.
    if (level == wxLOG_Status)
        wxLogGui::DoLogRecord(level, msg, info);
}

wxString PreferencesPath()
{
    return wxFileConfig::GetLocalFileName("Tallykeep", wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_SUBDIR);
}

wxString LogPath()
{
    return ComLog().GetFullPath();
}

void ForgetUserFiles()
{
    // Missing files are skipped, so this is harmless on a fresh home or when called twice.
    for (const wxString& path : {PreferencesPath(), LogPath()})
        if (wxFileExists(path))
            wxRemoveFile(path);
}

std::vector<wxString> LogMessages()
{
    const std::string bytes = tk::test::ReadFileBytes(LogPath().utf8_string());
    std::vector<wxString> messages;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        // When no line break was found, end is the size, so start goes past it and the loop stops.
        start = end + 2;
        // A UTF-8 byte order mark may start the first line; it is removed before the checks below.
        if (line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        // Empty lines and lines starting with an asterisk are kept as they are.
        if (line.empty() || line[0] == '*') {
            messages.push_back(wxString::FromUTF8(line));
            continue;
        }
        // date,time,"message" with inner quotes doubled
        std::string quoted = line.size() > 20 ? line.substr(20) : std::string();
        std::string message;
        // Skips the opening and closing quotes and keeps one of each doubled quote: "a""b" gives
        // a"b.
        for (size_t i = 1; i + 1 < quoted.size(); ++i) {
            message += quoted[i];
            if (quoted[i] == '"')
                ++i;
        }
        messages.push_back(wxString::FromUTF8(message));
    }
    return messages;
}

void Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    }
}

void SendCommand(wxWindow* window, wxEventType type, int id, long extra)
{
    wxCommandEvent event(type, id);
    event.SetEventObject(window);
    event.SetExtraLong(extra);
    window->ProcessWindowEvent(event);
}

} // namespace shelltest
