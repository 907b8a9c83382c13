/*
 * Starts a program with pipes on its standard input, output and error, and reports how it ended.
 * The constructor forks the child into its own session with default signal handling, writes the
 * whole input, closes that pipe, and then starts one reader thread for each output pipe. Wait
 * polls the child until it exits or a deadline passes, kills it at the deadline, joins both
 * readers, and turns the wait status into an exit code. Wait runs once: later calls and the
 * destructor get the stored result. Run and Show wrap this for tests that do not need the running
 * child.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tk::test {
namespace {

// Drains one pipe until end of file or an error, retrying reads interrupted by a signal, then
// closes the descriptor. Each pipe gets its own thread, so a child that fills one pipe never
// stalls on the other.
void ReadAll(int fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        into.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
}

// The pointers point into `strings`, so that vector must outlive them. The trailing nullptr ends
// the list, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& input)
{
    int in[2], out[2], err[2];
    // If any pipe cannot be made, m_pid stays -1. Wait then returns the default result with exit
    // code -1, and Signal does nothing.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    // The copies give execve the non-const char pointers it needs, and they are built before fork.
    std::vector<std::string> args = argv, environment = env;
    std::vector<char*> argp = Pointers(args), envp = Pointers(environment);
    m_pid = ::fork();
    // In the child, O_CLOEXEC closes every original pipe end at execve, while the copies dup2
    // places on 0, 1 and 2 stay open.
    if (m_pid == 0) {
        ::setsid();
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // The test process may ignore or block signals; the child starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGINT, SIG_DFL);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(126);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Small inputs fit the pipe; the child reads them when it needs them.
    size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(in[1]);
    // The readers start only after the input is written, so a child that writes a lot before it
    // reads its input can fill a pipe and stall until the input is written.
    m_outReader = std::thread(ReadAll, out[0], std::ref(m_out));
    m_errReader = std::thread(ReadAll, err[0], std::ref(m_err));
}

ChildProcess::~ChildProcess()
{
    // A child nobody waited for is reaped here, with 5 seconds to end before it is killed.
    if (!m_waited)
        Wait(5);
}

void ChildProcess::Signal(int signal) const
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

ChildResult ChildProcess::Wait(int timeoutSeconds)
{
    if (m_waited)
        return m_result;
    m_waited = true;
    if (m_pid <= 0)
        return m_result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        // At the deadline the child is killed and reaped, and the status is set to -1 so the
        // result reads "did not end".
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            status = -1;
            break;
        }
        ::usleep(10000);
    }
    // The readers are joined only after the child is gone, so all of its output has been read into
    // m_out and m_err.
    m_outReader.join();
    m_errReader.join();
    if (status == -1)
        m_result.exitCode = -1;
    else if (WIFEXITED(status))
        m_result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_result.exitCode = 128 + WTERMSIG(status);
    m_result.out = m_out;
    m_result.err = m_err;
    return m_result;
}

ChildResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& input, int timeoutSeconds)
{
    ChildProcess child(argv, env, input);
    return child.Wait(timeoutSeconds);
}

std::string Show(const ChildResult& r)
{
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

} // namespace tk::test
