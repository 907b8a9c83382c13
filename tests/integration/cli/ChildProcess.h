#pragma once
// Runs a program as a child process for end-to-end tests: its own session (so it has no
// controlling terminal and never waits for one), a given environment, standard input from a
// string, standard output and error captured.

#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tk::test {

struct ChildResult {
    int exitCode = -1; ///< exit status, or 128 + signal when killed by one, -1 when it did not end
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    /// Starts `argv[0]` with `argv` and `env` ("NAME=value" entries). `input` is written to its
    /// standard input, which is then closed.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& input = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void Signal(int signal) const;
    /// Waits for the end (killing the child after `timeoutSeconds`) and returns what it did.
    ChildResult Wait(int timeoutSeconds = 120);

private:
    pid_t m_pid = -1;
    std::thread m_outReader;
    std::thread m_errReader;
    std::string m_out;
    std::string m_err;
    bool m_waited = false;
    ChildResult m_result;
};

/// A child's exit code, standard output and standard error, for a failed assertion's message.
std::string Show(const ChildResult& r);

/// Runs to the end.
ChildResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& input = {}, int timeoutSeconds = 120);

} // namespace tk::test
