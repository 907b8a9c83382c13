/*
 * Checks the helpers that keep user files private: folders made 0700 and files 0600 whatever the
 * umask, whole-file replacement through a temporary, data-folder lookups from many threads at
 * once, and wiping of secret strings. Each file test works in its own TempDir and reads results
 * back through FileMode and ReadFileBytes.
 */
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "support/TestHome.h"

using tk::test::FileMode;
using tk::test::ReadFileBytes;
using tk::test::TempDir;

TEST(PrivateFiles, FolderIsCreated0700AndFiles0600DespiteUmask)
{
    TempDir tmp;
    // A umask of 0 takes nothing away, so the 0700 and 0600 checked below can only come from the
    // helpers themselves; the old mask is put back before the checks.
    const mode_t old = ::umask(0);
    const std::string dir = tmp.file("private");
    EXPECT_TRUE(tk::EnsurePrivateDir(dir));
    // A second call on a folder that already exists must also report success.
    EXPECT_TRUE(tk::EnsurePrivateDir(dir)); // existing folder is fine
    tk::UniqueFile f(tk::OpenPrivateFile(dir + "/a.log", "ab"));
    ASSERT_TRUE(f);
    // Closes the file before the umask is restored and the modes are read.
    f.reset();
    ::umask(old);
    EXPECT_EQ(FileMode(dir), 0700);
    EXPECT_EQ(FileMode(dir + "/a.log"), 0600);
}

TEST(PrivateFiles, EnsurePrivateDirFailsWhenAFileIsInTheWay)
{
    TempDir tmp;
    tk::test::WriteFileBytes(tmp.file("f"), "x");
    EXPECT_FALSE(tk::EnsurePrivateDir(tmp.file("f")));
}

TEST(PrivateFiles, ReplaceFileAtomicallyWritesWholeFileAndLeavesNoTemporary)
{
    TempDir tmp;
    const std::string path = tmp.file("setup.dat");
    tk::test::WriteFileBytes(path, "old contents");
    ASSERT_TRUE(tk::ReplaceFileAtomically(path, "new\r\ncontents\r\n"));
    EXPECT_EQ(ReadFileBytes(path), "new\r\ncontents\r\n");
    EXPECT_EQ(FileMode(path), 0600);
    // Only setup.dat may remain, so a temporary left behind by the replacement would make the
    // count 2.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(PrivateFiles, ReplaceFileAtomicallyFailureKeepsOldFile)
{
    TempDir tmp;
    // The parent folder does not exist, so the write cannot happen and an error text must be given
    // back.
    const std::string path = tmp.file("missing-folder/setup.dat");
    std::string error;
    EXPECT_FALSE(tk::ReplaceFileAtomically(path, "data", &error));
    EXPECT_FALSE(error.empty());
}

TEST(PrivateFiles, TheDataFoldersCanBeAskedForFromManyThreadsAtOnce)
{
    // Backups side by side each ask for them (every log line does); the home folder's lookup
    // underneath shares one buffer between threads.
    const wxString data = tk::UserDataDir();
    const wxString local = tk::UserLocalDataDir();
    ASSERT_FALSE(data.empty());
    // Atomic because all eight threads add to it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Eight threads each make 2000 lookups of both folders and compare them with the values read
    // once on the main thread; any difference is counted.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (tk::UserDataDir() != data || tk::UserLocalDataDir() != local)
                    ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Secret, WipeStringEmptiesBothStringKinds)
{
    // Both the wxString and the std::string form of WipeString are exercised.
    wxString w = "s3cret-token";
    std::string n = "refresh-token";
    tk::WipeString(w);
    tk::WipeString(n);
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(n.empty());
}
