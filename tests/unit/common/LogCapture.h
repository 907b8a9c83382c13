#pragma once
// Collects what is sent to the wx log while the object lives, so tests can assert on the exact
// texts shown to the user. Messages logged on other threads are collected when the main thread
// flushes; these tests check messages of the main thread.

#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>

namespace tk::test {

class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// The texts logged at error level, in order.
    std::vector<std::string> Errors() const { return Texts(wxLOG_Error); }
    /// The texts logged at debug level, in order.
    std::vector<std::string> Debugs() const { return Texts(wxLOG_Debug); }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.clear();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back({level, msg.utf8_string()});
    }

private:
    std::vector<std::string> Texts(wxLogLevel level) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        for (const auto& r : m_records)
            if (r.level == level)
                out.push_back(r.text);
        return out;
    }

    struct Record {
        wxLogLevel level;
        std::string text;
    };
    wxLog* m_previous;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

} // namespace tk::test
