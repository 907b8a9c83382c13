#pragma once
// Helpers shared by all test executables.

#include <string>
#include <vector>

namespace tk::test {

/// Points HOME and the XDG folders at a fresh temporary folder. Called by the test mains before
/// wxWidgets computes any path; the folder is removed by RemoveTemporaryHome.
std::string UseTemporaryHome();
void RemoveTemporaryHome();
/// The temporary home of this process (empty before UseTemporaryHome).
const std::string& TemporaryHome();

/// A temporary folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
/// Permission bits (e.g. 0600) of a file or folder, or -1 if it does not exist.
int FileMode(const std::string& path);

/// The environment of a program a test starts with `home` as its home folder: HOME and the XDG
/// folders inside it, a plain PATH, a UTF-8 locale, and the sanitizers' options when set.
std::vector<std::string> ChildEnvironment(const std::string& home);

} // namespace tk::test
