#pragma once
// Helpers of the backup engine's tests: capturing what the wx log receives.

#include <string>
#include <vector>

#include <wx/log.h>

namespace tk::test {

/// Installs itself as the active log target of the calling thread for its lifetime and keeps
/// every message of error, warning or message level, in order.
class CapturedLog : public wxLog {
public:
    CapturedLog() { m_previous = wxLog::SetActiveTarget(this); }
    ~CapturedLog() override { wxLog::SetActiveTarget(m_previous); }
    std::vector<std::string> messages;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Message)
            messages.push_back(msg.utf8_string());
    }

private:
    wxLog* m_previous = nullptr;
};

} // namespace tk::test
