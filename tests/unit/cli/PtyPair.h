#pragma once
// A pseudo-terminal for tests: the slave side is what the code under test reads as its terminal,
// the master side is the "keyboard and screen" the test types into and reads back.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <vector>
#include <unistd.h>

namespace tk::test {

class PtyPair {
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char* name = ::ptsname(m_master);
        if (name)
            m_slave = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~PtyPair()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0 && m_slave >= 0; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

    void Type(const std::string& text) const
    {
        [[maybe_unused]] auto n = ::write(m_master, text.data(), text.size());
    }

    /// Everything the terminal has shown so far (waits briefly for output to arrive).
    std::string Screen() const
    {
        std::string out;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    /// Types each line as a person would: only once the reader has switched the echo off (so the
    /// line is never shown), and each after the previous one was taken when that can be seen (the
    /// echo comes back on briefly after every read). Returns at the latest after a few seconds.
    void TypeSecretLines(const std::vector<std::string>& lines) const
    {
        for (const auto& line : lines) {
            WaitForEcho(false, 2000);
            Type(line + "\n");
            WaitForEcho(true, 200);
        }
    }

    /// Waits until the echo is `on` or `ms` have passed.
    void WaitForEcho(bool on, int ms) const
    {
        for (int waited = 0; waited < ms && EchoOn() != on; waited += 2)
            ::usleep(2000);
    }

    bool EchoOn() const
    {
        termios t{};
        return ::tcgetattr(m_slave, &t) == 0 && (t.c_lflag & ECHO);
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

} // namespace tk::test
