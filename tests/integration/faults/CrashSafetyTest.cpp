// Crash safety of the two files the program rewrites as a whole: the access file and the log when it
// is pruned. A child process does the work and is killed with SIGKILL at a random moment; the
// parent then checks what is on disk. The random seed is printed with every failure.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "QBCommon/AccessFile.h"
#include "support/TestHome.h"

namespace {

using tk::test::ReadFileBytes;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

const char* const kClientId = "crash-client";
const char* const kPassword = "crash password";

struct Killed {
    bool bySignal = false; // false: the child ended by itself (then `status` is its exit code)
    int status = 0;
};

Killed KillAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Killed k;
    k.bySignal = WIFSIGNALED(status);
    k.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return k;
}

std::string Name(int round, int k)
{
    return "Company " + std::to_string(round) + "-" + std::to_string(k);
}

std::string Token(const char* kind, int round, int k)
{
    return std::string(kind) + "-" + std::to_string(round) + "-" + std::to_string(k);
}

// A child saves companies one after the other, reporting each completed save through a pipe, until
// it is killed. After every kill the file loads, the password still opens it, and every company
// whose save completed is there with its own tokens.
TEST(CrashSafety, AccessFileKeepsEveryCompletedSaveWhenKilled)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delayMicros(0, 40000);

    TempDir dir;
    const wxString folder = wxString::FromUTF8(dir.path());
    {
        AccessFile file(folder);
        ASSERT_TRUE(file.CreateNew(kPassword));
    }
    const wxDateTime expiry = wxDateTime::Now() + wxDateSpan::Days(60);

    std::map<std::string, int> completed; // name -> round, for every save the child reported
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            AccessFile file(folder);
            if (!file.Load(kClientId) || !file.CheckPassword(kPassword))
                ::_exit(3);
            for (int k = 0;; ++k) {
                wxString name = Name(round, k);
                if (!file.SaveCompany(name, "realm-" + std::to_string(k), Token("access", round, k),
                                      Token("refresh", round, k), expiry))
                    ::_exit(4);
                if (::write(fds[1], &k, sizeof k) != sizeof k)
                    ::_exit(5);
            }
        }
        ::close(fds[1]);
        // The kill lands at a random moment of the saves, not while the child is still starting:
        // wait for its first completed save (however slow a loaded machine is), then a little.
        pollfd first{fds[0], POLLIN, 0};
        const bool started = ::poll(&first, 1, 60000) == 1;
        ::usleep(static_cast<useconds_t>(delayMicros(rng)));
        const Killed killed = KillAndReap(pid);
        ASSERT_TRUE(started) << "no save completed within a minute";
        ASSERT_TRUE(killed.bySignal) << "the child ended by itself with status " << killed.status;
        int k = 0;
        int savedThisRound = 0;
        while (::read(fds[0], &k, sizeof k) == sizeof k) {
            completed[Name(round, k)] = round;
            ++savedThisRound;
        }
        ::close(fds[0]);
        ASSERT_GT(savedThisRound, 0);

        AccessFile file(folder);
        ASSERT_TRUE(file.Load(kClientId)) << "round " << round;
        ASSERT_TRUE(file.CheckPassword(kPassword)) << "round " << round;
        const wxArrayString& names = file.GetCompanyNames();
        for (const auto& [name, savedIn] : completed) {
            ASSERT_NE(names.Index(wxString::FromUTF8(name), true), wxNOT_FOUND)
                << name << " missing after round " << round;
        }
        // Decrypting is slow on purpose (key stretching): check the companies of this round.
        for (int i = 0; i < savedThisRound; ++i) {
            wxString realmId;
            std::string access;
            std::string refresh;
            ASSERT_TRUE(
                file.GetCompany(wxString::FromUTF8(Name(round, i)), realmId, access, refresh, nullptr))
                << Name(round, i);
            EXPECT_EQ(realmId, "realm-" + std::to_string(i));
            EXPECT_EQ(access, Token("access", round, i));
            EXPECT_EQ(refresh, Token("refresh", round, i));
        }
    }
}

// The log of this test: lines dated 2020 (dropped by the prune) then lines dated 2030 (kept).
std::string OldLog(int lines)
{
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += (i < lines / 2 ? "2020-03-04,05:06:07" : "2030-03-04,05:06:07");
        bytes += ",\"line " + std::to_string(i) + " of the log, with some text to make it longer\"\r\n";
    }
    return bytes;
}

std::string PrunedLog(int lines)
{
    const std::string old = OldLog(lines);
    return "\xEF\xBB\xBF" + old.substr(old.find("2030-"));
}

// A child prunes a large log and is killed at a random moment: the log is then the old one or the
// pruned one, byte for byte, never a mix and never empty. A later prune finishes the job.
TEST(CrashSafety, LogPruneLeavesOldOrNewLogWhenKilled)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    ASSERT_TRUE(tk::EnsurePrivateDir(tk::UserDataDir()));
    const std::string path = ComLog().GetFullPath().utf8_string();
    const wxDateTime cutoff(1, wxDateTime::Jan, 2026, 0, 0, 0);
    constexpr int kLines = 40000;
    const std::string oldLog = OldLog(kLines);
    const std::string newLog = PrunedLog(kLines);

    // One undisturbed prune, to know how long one takes.
    WriteFileBytes(path, oldLog);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ComLog().DeleteOlderThan(cutoff));
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_EQ(ReadFileBytes(path), newLog);
    std::uniform_int_distribution<long long> delayMicros(0, took * 3 / 2 + 1000);

    int keptOld = 0;
    int gotNew = 0;
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        WriteFileBytes(path, oldLog);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            ::_exit(ComLog().DeleteOlderThan(cutoff) ? 0 : 1);
        ::usleep(static_cast<useconds_t>(delayMicros(rng)));
        const Killed killed = KillAndReap(pid);
        ASSERT_TRUE(killed.bySignal || killed.status == 0) << "the prune failed in round " << round;

        const std::string now = ReadFileBytes(path);
        if (now == oldLog) {
            ++keptOld;
        } else {
            ASSERT_EQ(now.size(), newLog.size()) << "round " << round << ": neither the old nor the new log";
            ASSERT_TRUE(now == newLog) << "round " << round << ": neither the old nor the new log";
            ++gotNew;
        }
    }
    std::printf("log prune killed at random: %d times the old log, %d times the new one\n", keptOld, gotNew);
    EXPECT_EQ(keptOld + gotNew, kRounds);

    // Whatever a killed prune left behind (temp.log), the next prune works.
    WriteFileBytes(path, oldLog);
    ASSERT_TRUE(ComLog().DeleteOlderThan(cutoff));
    EXPECT_EQ(ReadFileBytes(path), newLog);
}

} // namespace
