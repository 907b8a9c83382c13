/*
 * Holds the process-wide Ctrl-C flag and small terminal helpers. OnInterrupt, installed by
 * InstallInterruptHandler, only stores into the atomic flag and writes a fixed notice. Everything
 * else, ReadLine and the callers that poll Interrupted(), just reads that flag. ReadLine reads one
 * byte at a time, optionally with echo off, and stops on a newline, end of input, an error or the
 * flag. Columns uses TextWidth to lay out tables by characters rather than bytes.
 */
#include "cli/Terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "Common/Secret.h"

namespace tk::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be safe in a signal handler");
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted.store(true);
    // sizeof notice - 1 leaves out the terminating NUL.
    static const char notice[] = "\nCancelling after the current file... (Ctrl-C again to stop at once)\n";
    // write() is async-signal-safe; its result does not matter here.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, notice, sizeof notice - 1);
}

} // namespace

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read from the terminal must return when Ctrl-C is pressed.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted()
{
    return g_interrupted.load();
}

void SetInterrupted(bool on)
{
    g_interrupted.store(on);
}

BlockInterruptInScope::BlockInterruptInScope()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // m_blocked records whether blocking worked, so the destructor only unblocks after a
    // successful block.
    m_blocked = ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

BlockInterruptInScope::~BlockInterruptInScope()
{
    if (!m_blocked)
        return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

int TerminalWidth(int fd, int fallback)
{
    struct winsize size {};
    // An fd that is not a terminal fails the ioctl, and some terminals report 0 columns; both give
    // the fallback.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return fallback;
}

ReadResult ReadLine(int fd, std::string& line, bool echo)
{
    // Any previous contents are wiped, so the result is only the new line.
    WipeString(line);
    struct termios saved {};
    // Echo is switched off only when tcgetattr succeeds, that is when fd is a terminal; a pipe is
    // read unchanged.
    const bool hideInput = !echo && ::tcgetattr(fd, &saved) == 0;
    if (hideInput) {
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        // ICANON stays on so the terminal keeps line editing and delivers whole lines.
        quiet.c_lflag |= ICANON;
        // TCSANOW keeps what was typed ahead: it becomes the answer rather than being lost.
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    ReadResult result = ReadResult::Ok;
    for (;;) {
        // Checked before every byte, so a Ctrl-C pressed before the call stops it without reading.
        if (Interrupted()) {
            result = ReadResult::Interrupted;
            break;
        }
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // EINTR from a signal other than Ctrl-C (flag not set) just retries the read.
        if (got < 0 && errno == EINTR) {
            if (Interrupted()) {
                result = ReadResult::Interrupted;
                break;
            }
            continue;
        }
        if (got < 0) {
            result = ReadResult::Error;
            break;
        }
        // End of input after some bytes still returns Ok, e.g. "abc" and then end of input gives
        // Ok with "abc"; with nothing read it gives EndOfInput.
        if (got == 0) {
            result = line.empty() ? ReadResult::EndOfInput : ReadResult::Ok;
            break;
        }
        if (c == '\n')
            break;
        line.push_back(c);
        // Clears the copy of a byte that may belong to a secret.
        c = 0;
    }
    // Drops the CR of a CRLF line ending.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (hideInput) {
        ::tcsetattr(fd, TCSANOW, &saved);
        // The user's Enter was not echoed: end the prompt's line.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, "\n", 1);
    }
    // On any result other than Ok the caller gets an empty line.
    if (result != ReadResult::Ok)
        WipeString(line);
    return result;
}

int OpenControllingTerminal()
{
    // O_NOCTTY keeps the open from making it the controlling terminal; O_CLOEXEC keeps the fd out
    // of programs started later, such as the browser.
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::size_t TextWidth(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx; e.g. "é" is two bytes, the second a
    // continuation, so it counts as 1.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Columns(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Widths grow to the longest row, so rows may have different numbers of cells.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], TextWidth(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - TextWidth(row[c]) + 2, ' ');
        }
        // For a line of spaces only, find_last_not_of gives npos, npos + 1 wraps to 0, and the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

} // namespace tk::cli
