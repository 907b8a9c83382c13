#pragma once
// Test helpers of the connection tests: a wx log target that records what the user would see,
// and the message lines of the application log file.

#include <string>
#include <vector>

#include <wx/log.h>

namespace tk::test {

/// Records wx log messages (errors shown to the user, status texts) while it is installed.
class LogRecorder : public wxLog {
public:
    LogRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogRecorder() override { wxLog::SetActiveTarget(m_previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    /// Texts given to wxLogError (directly or through ComLog::LogError), in order.
    const std::vector<std::string>& errors() const { return m_errors; }
    /// Texts posted at status level, in order.
    const std::vector<std::string>& statuses() const { return m_statuses; }
    void clear()
    {
        m_errors.clear();
        m_statuses.clear();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level == wxLOG_Error)
            m_errors.push_back(msg.utf8_string());
        else if (level == wxLOG_Status)
            m_statuses.push_back(msg.utf8_string());
    }

private:
    wxLog* m_previous;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_statuses;
};

/// The messages of the application log file, without their date and time stamps, unquoted;
/// lines copied from other files ("*...") as they are.
std::vector<std::string> LogFileMessages();
/// Removes the application log file, so a test sees only its own lines.
void ClearLogFile();

} // namespace tk::test
