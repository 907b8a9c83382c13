/*
 * Answers the connection layer's questions on a terminal for the command-line tool. The mode
 * decides much: Backup mode declines anything that needs a person, such as a new password, browser
 * authorisation or codes, while Authorise mode prints the address, may start a browser and reads
 * the company id and code. Passwords come either from UsePasswordFromFile, offered only once, or
 * from the controlling terminal opened lazily by PasswordTerminal, not from m_inputFd. The m_
 * flags set along the way (wrong password, cancelled question, network trouble and others) record
 * why a question was declined. The browser is started through m_launchBrowser, which starts as
 * LaunchBrowser.
 */
#include "cli/TerminalPrompts.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <wx/tokenzr.h>

#include "Common/Secret.h"
#include "QBCommon/AccessFile.h"
#include "cli/Terminal.h"

namespace tk::cli {
namespace {

constexpr int kMaxPasswordAttempts = 3;
// AskPassword compares the message with this text exactly to know the previous password was
// refused.
const char* const kInvalidPasswordMessage = "Invalid Password - Please try again";

// Loops over partial writes and retries on EINTR; any other error or a zero write ends it
// silently.
void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

/// Surrounding spaces, tabs and line ends pasted with a value are not part of it.
wxString TrimCode(wxString text)
{
    // Trim(false) strips the left side, Trim(true) the right.
    return text.Trim(false).Trim(true);
}

bool FindOnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    // wxTOKEN_STRTOK skips empty fields, so "::" or a leading ':' never yields the candidate
    // "/program".
    wxStringTokenizer dirs(path, ":", wxTOKEN_STRTOK);
    while (dirs.HasMoreTokens()) {
        const std::string candidate = dirs.GetNextToken().utf8_string() + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

bool LaunchBrowser(const wxString& url)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Without an X or Wayland display no browser can appear, so none is tried.
    if ((!display || !*display) && (!wayland || !*wayland))
        return false;
    if (!FindOnPath("xdg-open"))
        return false;
    const std::string address = url.utf8_string();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // A second fork detaches the browser, so it is never left as a zombie of ours.
        if (::fork() != 0)
            ::_exit(0);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

TerminalPrompts::TerminalPrompts(Mode mode, int inputFd, std::FILE* out)
    : m_mode(mode), m_inputFd(inputFd), m_out(out), m_launchBrowser(LaunchBrowser)
{
}

TerminalPrompts::~TerminalPrompts()
{
    // Closes the terminal fd only when this object opened it.
    WipeString(m_filePassword);
    if (m_ownsPasswordFd && m_passwordFd >= 0)
        ::close(m_passwordFd);
}

void TerminalPrompts::UsePasswordFromFile(const wxString& password)
{
    WipeString(m_filePassword);
    m_filePassword = password;
    m_haveFilePassword = true;
}

bool TerminalPrompts::IsUsablePassword(const wxString& password)
{
    // Accepts only printable ASCII without space (codes 0x21 to 0x7e); e.g. "abc def" is refused
    // for its space, and an empty password always is.
    if (password.empty())
        return false;
    for (const auto ch : password) {
        const wxUniChar c = ch;
        if (!c.IsAscii() || c.GetValue() <= 0x20 || c.GetValue() == 0x7f)
            return false;
    }
    return true;
}

void TerminalPrompts::Print(const wxString& text)
{
    std::fputs(text.utf8_string().c_str(), m_out);
    std::fflush(m_out);
}

int TerminalPrompts::PasswordTerminal()
{
    // The terminal is opened at most once; a failed open is not retried and keeps marking that
    // there is no password source.
    if (!m_passwordFdTried) {
        m_passwordFdTried = true;
        m_passwordFd = OpenControllingTerminal();
        m_ownsPasswordFd = m_passwordFd >= 0;
    }
    if (m_passwordFd < 0)
        m_noPasswordSource = true;
    return m_passwordFd;
}

bool TerminalPrompts::ReadSecret(const wxString& prompt, wxString& secret)
{
    const int fd = PasswordTerminal();
    // No terminal gives false without m_questionCancelled; m_noPasswordSource tells the two cases
    // apart.
    if (fd < 0)
        return false;
    WriteAll(fd, prompt.utf8_string());
    std::string line;
    WipeOnExit<std::string> wipeLine(line);
    const ReadResult result = ReadLine(fd, line, false);
    // End of input, an error or Ctrl-C counts as a cancelled question.
    if (result != ReadResult::Ok) {
        m_questionCancelled = true;
        return false;
    }
    secret = wxString::FromUTF8(line);
    return true;
}

UserPrompts::PasswordAnswer TerminalPrompts::AskPassword(const wxString& message, const wxString&,
                                                         wxString& password)
{
    WipeString(password);
    const bool retry = message == kInvalidPasswordMessage;
    if (m_haveFilePassword) {
        // The file holds one password: if it was refused, asking again cannot help.
        if (m_filePasswordOffered || retry) {
            m_wrongPassword = true;
            return PasswordAnswer::Cancel;
        }
        m_filePasswordOffered = true;
        password = m_filePassword;
        return PasswordAnswer::Ok;
    }
    // m_passwordAttempts counts every prompt: 1 on the first ask, 2 and 3 on retries, and a fourth
    // request is refused, so at most three prompts.
    if (retry && m_passwordAttempts >= kMaxPasswordAttempts) {
        m_wrongPassword = true;
        return PasswordAnswer::Cancel;
    }
    ++m_passwordAttempts;
    // On a retry the refusal message gets its own line before "Password: ".
    const wxString prompt = retry ? message + "\nPassword: " : message + " ";
    if (!ReadSecret(prompt, password))
        return PasswordAnswer::Cancel;
    return PasswordAnswer::Ok;
}

bool TerminalPrompts::AskNewPassword(const wxString& message, const wxString&, wxString& password)
{
    WipeString(password);
    // Backup mode never sets a new password.
    if (m_mode == Mode::Backup)
        return false;
    if (m_haveFilePassword) {
        // A file password that is not usable is refused outright instead of being passed on.
        if (!IsUsablePassword(m_filePassword)) {
            m_newPasswordRefused = true;
            return false;
        }
        password = m_filePassword;
        return true;
    }
    if (PasswordTerminal() < 0)
        return false;
    WriteAll(m_passwordFd, (message.EndsWith("\n") ? message : message + "\n").utf8_string());
    // Each empty, differing or unusable pair uses one of three attempts; after the third,
    // m_newPasswordRefused is set.
    for (int attempt = 0; attempt < kMaxPasswordAttempts; ++attempt) {
        wxString first, second;
        WipeOnExit<wxString> wipeFirst(first), wipeSecond(second);
        if (!ReadSecret("New password: ", first) || !ReadSecret("Please re-enter the new password: ", second))
            return false;
        if (first.empty() || first != second) {
            WriteAll(m_passwordFd, "The two entries differ or are empty; please try again.\n");
            continue;
        }
        if (!IsUsablePassword(first)) {
            WriteAll(m_passwordFd,
                     "Please use ASCII letters, digits and punctuation only, without spaces.\n");
            continue;
        }
        password = first;
        return true;
    }
    m_newPasswordRefused = true;
    return false;
}

int TerminalPrompts::ChooseFromList(const wxString&, const wxString&, const wxArrayString& choices)
{
    if (m_mode == Mode::Authorise) {
        // Authorise mode always picks the entry for a new company, or -1 when it is not offered.
        const int index = choices.Index(AccessFile::NewCompanyChoice);
        return index == wxNOT_FOUND ? -1 : index;
    }
    // The last entry asks for a new authorisation; it is never a stored company.
    for (size_t i = 0; i + 1 < choices.size(); ++i) {
        if (choices[i] == m_company)
            return static_cast<int>(i);
    }
    m_companyNotOffered = true;
    return -1;
}

bool TerminalPrompts::ConfirmBrowserOpening(const wxString& message, const wxString& caption)
{
    // Backup mode cannot authorise; it records that authorisation was requested and declines.
    if (m_mode == Mode::Backup) {
        m_authorisationRequested = true;
        return false;
    }
    Print(caption + "\n\n" + message + "\n\n");
    // After printing it goes on unless Ctrl-C was already pressed.
    return !Interrupted();
}

bool TerminalPrompts::OpenUrl(const wxString& url)
{
    if (m_mode == Mode::Backup)
        return false;
    Print("Open this address in a web browser and authorise Tallykeep there:\n\n    " + url + "\n\n");
    // An empty m_launchBrowser counts as a browser that did not start.
    m_browserStarted = m_launchBrowser && m_launchBrowser(url);
    if (m_browserStarted)
        Print("(Your web browser is being started with it.)\n\n");
    // The address is on the screen: that is as good as an opened browser.
    return true;
}

void TerminalPrompts::WaitForBrowser(int milliseconds)
{
    // Waits only when a browser was started, in 50 ms steps, ending early on Ctrl-C.
    if (!m_browserStarted)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!Interrupted() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool TerminalPrompts::AskAuthorisationCodes(const wxString& title, wxString& companyId, wxString& code)
{
    WipeString(code);
    if (m_mode == Mode::Backup)
        return false;
    Print(title + "\nAfter authorising, the page shows a company id and an authorisation code.\n");
    std::string line;
    WipeOnExit<std::string> wipeLine(line);
    Print("Company ID: ");
    // The company id is not secret and is read with echo.
    if (ReadLine(m_inputFd, line, true) != ReadResult::Ok) {
        m_questionCancelled = true;
        return false;
    }
    companyId = TrimCode(wxString::FromUTF8(line));
    Print("Authorisation code: ");
    // The code is a secret: keep it off the screen when it is typed on a terminal.
    const bool terminal = IsTerminal(m_inputFd);
    // On a terminal echo is off and ReadLine ends the line itself; otherwise nothing echoed the
    // Enter, so the newline is printed here. ReadLine wipes the buffer first, so reusing it is
    // fine.
    if (ReadLine(m_inputFd, line, !terminal) != ReadResult::Ok) {
        m_questionCancelled = true;
        return false;
    }
    if (!terminal)
        Print("\n");
    code = TrimCode(wxString::FromUTF8(line));
    return true;
}

bool TerminalPrompts::ConfirmCompanyNameChange(const wxString& message, const wxString&)
{
    // Only Backup mode with m_acceptNewName accepts; every other case declines and sets
    // m_nameChangeDeclined.
    if (m_mode == Mode::Backup && m_acceptNewName) {
        Print(message + "Accepting the new name (--accept-new-name).\n");
        return true;
    }
    m_nameChangeDeclined = true;
    Print(message + "Not accepted.\n");
    return false;
}

bool TerminalPrompts::ConfirmUpdateDownload(const wxString&, const wxString&)
{
    // Update downloads are always declined.
    return false;
}

void TerminalPrompts::ShowStatus(const wxString& text)
{
    // These two exact texts mark network trouble; empty texts are not printed.
    if (text == "Network Error!" || text == "Connect Failed - Try Again Later")
        m_networkTrouble = true;
    if (!text.empty())
        Print(text + "\n");
}

// Help topics have nothing to show on a terminal, so the call does nothing.
void TerminalPrompts::SetHelpTopic(int) {}

} // namespace tk::cli
