/*
 * Tests ReadPasswordFile, which fills a wxString with the first line of a file and returns a
 * PasswordFileResult plus a message. The permission bits decide the case: a file that group or
 * others can reach in any way is refused before its content is used, and an owner-only file yields
 * Ok. Other results cover a missing path, an empty first line and a directory, and a named pipe
 * can be read like a file. MakeFile gives every file its exact mode before the call, so the mode
 * under test is the only thing that differs.
 */
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/PasswordFile.h"
#include "support/TestHome.h"

namespace tk::cli {
namespace {

using tk::test::TempDir;
using tk::test::WriteFileBytes;

// Writes the bytes, then sets the mode with chmod, which the umask does not affect. EXPECT rather
// than ASSERT lets the caller still get the path if chmod fails.
std::string MakeFile(const TempDir& dir, const std::string& name, const std::string& bytes, mode_t mode)
{
    const std::string path = dir.file(name);
    WriteFileBytes(path, bytes);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

TEST(PasswordFile, TakesTheFirstLineOfAnOwnerOnlyFile)
{
    TempDir dir;
    // Cases cover: no line end at all, a read-only 0400 file, CR LF followed by more lines
    // (everything from the CR on is dropped), and 0700 (an owner execute bit does not count as
    // open to others).
    const struct {
        std::string bytes;
        mode_t mode;
        const char* expected;
    } cases[] = {
        {"s3cret!", 0600, "s3cret!"},
        {"s3cret!\n", 0400, "s3cret!"},
        {"s3cret!\r\nsecond line\n", 0600, "s3cret!"},
        {"p\xc3\xa4ss\n", 0700, "p\xc3\xa4ss"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own name (pw0, pw1, …). Writing over an earlier case's 0400 file
        // would fail for a non-root user.
        const std::string path = MakeFile(dir, "pw" + std::to_string(n++), c.bytes, c.mode);
        wxString password;
        std::string message;
        // The message is only streamed when the result differs, as a diagnosis.
        EXPECT_EQ(ReadPasswordFile(path, password, message), PasswordFileResult::Ok) << message;
        // The expected text goes through FromUTF8, so the last case also checks that multi-byte
        // file content is decoded as UTF-8 and not byte by byte.
        EXPECT_EQ(password, wxString::FromUTF8(c.expected));
    }
}

TEST(PasswordFile, RefusesAFileThatGroupOrOthersCanReachWithoutReadingIt)
{
    TempDir dir;
    // Each mode keeps owner read/write and sets at least one group or other bit, including
    // write-only (0602, 0620) and execute-only (0601, 0610). Reusing one name works because the
    // owner can always rewrite it.
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610, 0601, 0666}) {
        const std::string path = MakeFile(dir, "open", "topsecret\n", mode);
        // The password is preset to "stale" to prove that a refusal clears the output, not only
        // that nothing new was read.
        wxString password = "stale";
        std::string message;
        // The mode is streamed in octal, so a failure reads as 644 rather than 420.
        EXPECT_EQ(ReadPasswordFile(path, password, message), PasswordFileResult::OpenToOthers)
            << std::oct << mode;
        EXPECT_TRUE(password.empty());
        // The message must name the remedy and the path. It must never contain the file's content,
        // which shows the file was judged by its mode without its text being copied out.
        EXPECT_NE(message.find("chmod 600"), std::string::npos);
        EXPECT_NE(message.find(path), std::string::npos);
        EXPECT_EQ(message.find("topsecret"), std::string::npos);
    }
}

TEST(PasswordFile, ReportsMissingEmptyAndUnusableFiles)
{
    TempDir dir;
    wxString password;
    std::string message;
    // Missing is for a path that was never created. The same password and message variables are
    // reused across the calls below.
    EXPECT_EQ(ReadPasswordFile(dir.file("none"), password, message), PasswordFileResult::Missing);
    EXPECT_EQ(ReadPasswordFile(MakeFile(dir, "empty", "", 0600), password, message),
              PasswordFileResult::Empty);
    // A first line that is empty counts as Empty even though a later line has text: only the first
    // line is ever used.
    EXPECT_EQ(ReadPasswordFile(MakeFile(dir, "blank", "\nsecond\n", 0600), password, message),
              PasswordFileResult::Empty);
    // A directory passes the existence check but cannot be read as a password, so it gives
    // Unreadable.
    EXPECT_EQ(ReadPasswordFile(dir.path(), password, message), PasswordFileResult::Unreadable);
    EXPECT_TRUE(password.empty());
}

TEST(PasswordFile, ReadsFromAPrivatePipe)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // The FIFO's 0600 mode, even after the umask, leaves group and others nothing, so the
    // permission check passes and the read goes ahead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so this thread waits until
    // ReadPasswordFile opens the pipe.
    std::thread writer([&] { WriteFileBytes(fifo, "piped\n"); });
    wxString password;
    std::string message;
    // The writer may not have opened the pipe yet: an empty read is retried a few times.
    PasswordFileResult result = PasswordFileResult::Empty;
    // At most 50 tries 20 ms apart, about one second in all, before the test gives up with Empty.
    for (int i = 0; i < 50 && result == PasswordFileResult::Empty; ++i) {
        result = ReadPasswordFile(fifo, password, message);
        if (result == PasswordFileResult::Empty)
            ::usleep(20000);
    }
    // Joined before the checks so that the writer has finished and the thread is not destroyed
    // while still joinable.
    writer.join();
    EXPECT_EQ(result, PasswordFileResult::Ok) << message;
    EXPECT_EQ(password, "piped");
}

} // namespace
} // namespace tk::cli
