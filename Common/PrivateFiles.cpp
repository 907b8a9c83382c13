#include "Common/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace tk {

namespace {
// wxStandardPaths finds the home folder through wxGetenv, which converts the value into one static
// buffer shared by every thread: two lookups at once free or leak each other's buffer (seen as a
// leak under AddressSanitizer with backups running side by side). Every lookup of ours takes turns.
std::mutex& StandardPathsLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

wxString UserDataDir()
{
    std::lock_guard<std::mutex> hold(StandardPathsLock());
    return wxStandardPaths::Get().GetUserDataDir();
}

wxString UserLocalDataDir()
{
    std::lock_guard<std::mutex> hold(StandardPathsLock());
    return wxStandardPaths::Get().GetUserLocalDataDir();
}

bool EnsurePrivateDir(const wxString& dir)
{
    const std::string path = dir.utf8_string();
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* OpenPrivateFile(const wxString& path, const char* mode)
{
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = 0;
        break;
    case 'w':
        flags = O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    if (update)
        flags |= O_RDWR;
    else
        flags |= (mode[0] == 'r') ? O_RDONLY : O_WRONLY;
    flags |= O_CLOEXEC;

    const int fd = ::open(path.utf8_string().c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

bool ReplaceFileAtomically(const wxString& path, const std::string& bytes, std::string* error)
{
    auto fail = [error](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };

    const std::string target = path.utf8_string();
    wxFileName fn(path);
    // mkstemp creates the file 0600, which is what a private file wants anyway.
    std::string tmpl = (fn.GetPathWithSep() + "." + fn.GetFullName() + ".XXXXXX").utf8_string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return fail("cannot create temporary file");

    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            errno = saved;
            return fail("cannot write temporary file");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("cannot flush temporary file");
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("cannot replace file");
    }
    // Make the rename itself durable.
    const std::string folder = fn.GetPath().IsEmpty() ? std::string(".") : fn.GetPath().utf8_string();
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace tk
