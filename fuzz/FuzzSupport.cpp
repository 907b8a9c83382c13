#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

namespace tk::fuzz {
namespace {

std::string& HomeStorage()
{
    static std::string home;
    return home;
}

// A failed wxWidgets assertion is a finding like any other: stop the run so libFuzzer keeps the
// input. The toolkit's own handler would print a symbolised call stack (starting addr2line every
// time) and carry on, which hides the fault and slows the run to a crawl.
void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg)
{
    std::fprintf(stderr, "wx assertion failed: %s in %s at %s:%d: %s\n", cond.utf8_string().c_str(),
                 func.utf8_string().c_str(), file.utf8_string().c_str(), line, msg.utf8_string().c_str());
    std::abort();
}

// Removes the temporary home when the fuzzer exits normally.
void RemoveHome()
{
    if (!HomeStorage().empty()) {
        const std::string command = "rm -rf '" + HomeStorage() + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", HomeStorage().c_str());
    }
}

} // namespace

void Init(int* argc, char*** argv)
{
    // A memory-backed folder when there is one: the targets write and read a file per input.
    const char* base = ::access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(base) + "/tk-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    HomeStorage() = pattern;
    std::atexit(RemoveHome);
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    // Lives for the whole process: libFuzzer never returns to main.
    static wxInitializer* init = new wxInitializer(*argc, *argv);
    if (!init->IsOk()) {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        std::abort();
    }
    wxTheApp->SetVendorName("Corvane Software");
    wxTheApp->SetAppName("Tallykeep");
    wxLog::EnableLogging(false);
    wxSetAssertHandler(AbortOnAssert);
}

const std::string& Home()
{
    return HomeStorage();
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return bytes;
    char buffer[16 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.append(buffer, n);
    return bytes;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace tk::fuzz
