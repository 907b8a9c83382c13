/*
 * Reads the password from the first line of a file or pipe. The checks run on the descriptor that
 * was opened: the file type, then that group and others have no permission bits. Reading stops at
 * the first newline or at kMaxPasswordFileBytes. The descriptor is closed by Fd whichever way the
 * function returns, and the bytes read are wiped before return.
 */
#include "cli/PasswordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Secret.h"

namespace tk::cli {
namespace {
// A password is one short line; anything beyond this is not read.
constexpr size_t kMaxPasswordFileBytes = 4096;

// Closes the descriptor on every return path of ReadPasswordFile, including the early refusals.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

PasswordFileResult ReadPasswordFile(const std::string& path, wxString& password, std::string& message)
{
    // Clearing the password first makes every non-Ok return leave it empty, even when the caller
    // passed in an old value.
    WipeString(password);
    Fd file;
    // O_NONBLOCK keeps open() from hanging on a FIFO without a writer; it is cleared again below.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            message = "password file '" + path + "' does not exist";
            return PasswordFileResult::Missing;
        }
        message = "cannot open password file '" + path + "': " + std::strerror(err);
        return PasswordFileResult::Unreadable;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        message = "password file '" + path + "' is not a regular file";
        return PasswordFileResult::Unreadable;
    }
    // Any of the 077 bits refuses the file. For example, mode 0640 gives 0640 & 077 = 040, so the
    // file is refused and the message shows "mode 0640".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        message = "password file '" + path + "' is accessible by group or others (mode " + mode +
                  "); refusing to use it. Make it private with: chmod 600 '" + path + "'";
        return PasswordFileResult::OpenToOthers;
    }
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    std::string bytes;
    WipeOnExit<std::string> wipeBytes(bytes);
    bytes.reserve(kMaxPasswordFileBytes);
    char buffer[512];
    // For a pipe, read may return the line in pieces, so the loop runs until it sees a newline,
    // reaches end of file or passes the size limit.
    while (bytes.size() < kMaxPasswordFileBytes && bytes.find('\n') == std::string::npos) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            std::memset(buffer, 0, sizeof buffer);
            message = "cannot read password file '" + path + "': " + std::strerror(err);
            return PasswordFileResult::Unreadable;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    std::memset(buffer, 0, sizeof buffer);
    // Cutting at either '\r' or '\n' drops the carriage return of a line written with CRLF line
    // ends.
    const auto end = bytes.find_first_of("\r\n");
    const size_t length = end == std::string::npos ? bytes.size() : end;
    if (length == 0) {
        message = "password file '" + path + "' is empty";
        return PasswordFileResult::Empty;
    }
    password = wxString::FromUTF8(bytes.data(), length);
    // Since length is at least 1 here, an empty result means the bytes did not convert from UTF-8.
    if (password.empty()) {
        message = "password file '" + path + "' is not UTF-8 text";
        return PasswordFileResult::Unreadable;
    }
    return PasswordFileResult::Ok;
}

} // namespace tk::cli
