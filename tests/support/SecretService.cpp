/*
 * Starts a private D-Bus session bus and a GNOME Keyring daemon serving only its secrets component
 * on that bus. The constructor runs fixed steps in order: create the folders, start the bus, start
 * the keyring child with its unlock password fed through a pipe, then poll until the service name
 * has an owner. Any failed step stores a message in m_error and returns early. The destructor
 * stops both processes through Stop, keyring daemon first.
 */
#include "support/SecretService.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tk::test {
namespace {

// Runs a shell command and returns what it printed (empty when it could not run).
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Single-quotes text for /bin/sh, turning each embedded quote into '\'' (close, escaped quote,
// reopen): a'b becomes 'a'\''b'. This keeps the bus address one shell word whatever characters it
// holds.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Sends SIGTERM, then polls waitpid without blocking up to 100 times, 20 ms apart (about 2 s), and
// leaves the loop once waitpid returns anything but 0. SIGKILL follows in every case. Setting pid
// to -1 makes a later call, such as the destructor's after a failed start, return at once.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG);
    pid = -1;
}

} // namespace

SecretServiceSession::SecretServiceSession(const std::string& home)
{
    const std::string data = home + "/.local/share", runtime = home + "/.run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);

    // The bus forks into the background and prints its address and process id.
    const std::string bus =
        Output("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
    // The first line is the address and the next is the process id: for "ADDR\n4242\n", atol stops
    // at the newline and gives 4242. Output with no newline means the bus did not start.
    const auto line = bus.find('\n');
    if (line == std::string::npos) {
        m_error = "dbus-daemon could not be started (is the dbus-daemon package installed?)";
        return;
    }
    m_address = bus.substr(0, line);
    m_busPid = static_cast<pid_t>(std::atol(bus.c_str() + line + 1));

    int input[2];
    if (::pipe(input) != 0) {
        m_error = "no pipe";
        return;
    }
    const pid_t child = ::fork();
    // The child keeps only the duplicated read end, so the parent holds the sole write end and
    // closing it gives the daemon end of input. Exit code 127 marks a failed exec.
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        ::unsetenv("DISPLAY"); // no prompts: the keyring is unlocked from standard input
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--unlock", "--foreground",
                 "--components=secrets", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    if (child < 0) {
        ::close(input[1]);
        m_error = "cannot start gnome-keyring-daemon";
        return;
    }
    m_keyringPid = child;
    // The login keyring's own password (not the one the tests keep in it).
    const char unlock[] = "keyring-of-the-test";
    // The password goes without its terminating NUL (sizeof minus 1), and the write end is closed
    // straight after.
    const bool written =
        ::write(input[1], unlock, sizeof unlock - 1) == static_cast<ssize_t>(sizeof unlock - 1);
    ::close(input[1]);
    if (!written) {
        m_error = "cannot unlock the keyring";
        return;
    }
    // Ready when the daemon owns the Secret Service's name on the bus.
    const std::string ask =
        "DBUS_SESSION_BUS_ADDRESS=" + Quoted(m_address) +
        " dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    // 200 polls 50 ms apart give the 10 s named below. A daemon that has already exited ends the
    // wait, and its pid is cleared so the destructor sends it no signal.
    for (int i = 0; i < 200; ++i) {
        if (Output(ask).find("boolean true") != std::string::npos)
            return;
        if (::waitpid(m_keyringPid, nullptr, WNOHANG) != 0) {
            m_keyringPid = -1;
            m_error = "gnome-keyring-daemon ended at once (is the gnome-keyring package installed?)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "the keyring daemon did not come up on the bus within 10 s";
}

SecretServiceSession::~SecretServiceSession()
{
    Stop(m_keyringPid);
    Stop(m_busPid);
}

} // namespace tk::test
