#pragma once
// Helpers for the access-file tests: what the user was shown (wx error log) and what was written to
// the log file while a test ran.

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/log.h>

#include "Common/ComLog.h"
#include "support/TestHome.h"

namespace tk::test {

/// Collects the messages sent to the wx error log (what the application shows the user) while it
/// exists, and the lines appended to the log file since it was created.
class ShownAndLogged {
public:
    ShownAndLogged() : m_logPath(ComLog().GetFullPath().utf8_string())
    {
        m_logStart = ReadFileBytes(m_logPath).size();
        m_previous = wxLog::SetActiveTarget(&m_target);
    }
    ~ShownAndLogged() { wxLog::SetActiveTarget(m_previous); }
    ShownAndLogged(const ShownAndLogged&) = delete;
    ShownAndLogged& operator=(const ShownAndLogged&) = delete;

    /// Error messages shown to the user, in order.
    const std::vector<std::string>& shown() const { return m_target.errors; }

    /// Messages of the log-file lines written since construction, unquoted, in order.
    std::vector<std::string> logged() const
    {
        const std::string all = ReadFileBytes(m_logPath);
        std::vector<std::string> messages;
        size_t pos = std::min(m_logStart, all.size());
        while (pos < all.size()) {
            size_t end = all.find("\r\n", pos);
            if (end == std::string::npos)
                end = all.size();
            const std::string line = all.substr(pos, end - pos);
            pos = end + 2;
            // date,time,"message" with inner quotes doubled
            const size_t q = line.find('"');
            if (q == std::string::npos || line.size() < q + 2)
                continue;
            std::string msg;
            for (size_t i = q + 1; i + 1 < line.size(); ++i) {
                msg += line[i];
                if (line[i] == '"' && line[i + 1] == '"')
                    ++i;
            }
            messages.push_back(msg);
        }
        return messages;
    }

private:
    struct Target : wxLog {
        std::vector<std::string> errors;
        void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
        {
            if (level <= wxLOG_Error)
                errors.push_back(msg.utf8_string());
        }
    };
    Target m_target;
    wxLog* m_previous = nullptr;
    std::string m_logPath;
    size_t m_logStart = 0;
};

// Runs `body` in a child process whose files may not grow beyond `limit` bytes (a full disk, as
// far as the writer can tell), and returns the child's exit code.
inline int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a short write reports EFBIG instead of killing the process
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace tk::test
