/*
 * Gives a test process a throwaway home. UseTemporaryHome creates a unique folder, keeps it in
 * g_home and points HOME and the config, cache and data XDG variables into it; TemporaryHome
 * returns that same path. RemoveTemporaryHome deletes the folder unless TK_KEEP_TEST_HOME is set.
 * TempDir makes per-object folders the same way, and ChildEnvironment repeats the home layout for
 * programs a test starts.
 */
#include "support/TestHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tk::test {
namespace {
std::string g_home;

std::string MakeTempDir(const char* prefix)
{
    // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the folder with mode
    // 0700; a failure throws rather than returning an unused template.
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}
} // namespace

std::string UseTemporaryHome()
{
    g_home = MakeTempDir("tallykeep-test-home-");
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    return g_home;
}

void RemoveTemporaryHome()
{
    // remove_all reports errors through ec instead of throwing, and clearing g_home makes any
    // later call do nothing.
    if (g_home.empty() || std::getenv("TK_KEEP_TEST_HOME"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    g_home.clear();
}

const std::string& TemporaryHome()
{
    return g_home;
}

TempDir::TempDir() : m_path(MakeTempDir("tallykeep-test-")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    // Owner read, write and execute are added back to the top folder first, so its entries can
    // still be listed and removed if its mode was changed; errors are ignored.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int FileMode(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type: st_mode
    // 0100600 gives 0600.
    return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> ChildEnvironment(const std::string& home)
{
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_DATA_HOME=" + home + "/.local/share",
                                    "PATH=/usr/bin:/bin",
                                    "LANG=C.UTF-8"};
    // Sanitizer options are passed on only when they are set in this process.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(keep))
            env.push_back(std::string(keep) + "=" + value);
    return env;
}

} // namespace tk::test
