/*
 * Tests ReadLine, which reads one line from a descriptor into a string and returns a ReadResult.
 * Its third argument is false where the input must not be echoed, and on a terminal the echo is
 * then off during the read and back on afterwards. Pipe gives a plain descriptor, and PtyPair a
 * real terminal for checking the echo and how a SIGINT caught by InstallInterruptHandler ends a
 * read.
 */
#include <csignal>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PtyPair.h"
#include "cli/Terminal.h"

namespace tk::cli {
namespace {

// Owns both ends of a pipe and closes whichever are still open. CloseWrite sets −1 so that the
// destructor does not close it a second time.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe()
    {
        CloseWrite();
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
    void Write(const std::string& s) { [[maybe_unused]] auto n = ::write(fds[1], s.data(), s.size()); }
    void CloseWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
};

TEST(Terminal, ReadLineTakesOneLineAtATimeAndReportsTheEnd)
{
    Pipe pipe;
    // CR LF and LF both end a line with no CR left in it, and the unterminated "last" still comes
    // back as a line. The write end is closed so a fourth read sees the end.
    pipe.Write("first\r\nsecond\nlast");
    pipe.CloseWrite();
    std::string line;
    EXPECT_EQ(ReadLine(pipe.fds[0], line, true), ReadResult::Ok);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(ReadLine(pipe.fds[0], line, false), ReadResult::Ok);
    EXPECT_EQ(line, "second");
    EXPECT_EQ(ReadLine(pipe.fds[0], line, true), ReadResult::Ok);
    EXPECT_EQ(line, "last");
    // At the end the result is EndOfInput and the line is cleared.
    EXPECT_EQ(ReadLine(pipe.fds[0], line, true), ReadResult::EndOfInput);
    EXPECT_TRUE(line.empty());
}

TEST(Terminal, SecretInputIsNotEchoedAndEchoComesBack)
{
    tk::test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.EchoOn());
    std::string line;
    // ReadLine blocks until a line arrives, so it runs in its own thread while this one types.
    std::thread reader([&] { EXPECT_EQ(ReadLine(pty.slave(), line, false), ReadResult::Ok); });
    // Type only once echo is off, as a person would after the prompt.
    for (int i = 0; i < 200 && pty.EchoOn(); ++i)
        ::usleep(5000);
    EXPECT_FALSE(pty.EchoOn());
    pty.Type("hunter2\n");
    reader.join();
    EXPECT_EQ(line, "hunter2");
    EXPECT_TRUE(pty.EchoOn());
    EXPECT_EQ(pty.Screen().find("hunter2"), std::string::npos);
}

TEST(Terminal, CtrlCEndsAReadAndRestoresTheEcho)
{
    tk::test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SetInterrupted(false);
    InstallInterruptHandler();
    ReadResult result = ReadResult::Ok;
    std::string line = "x";
    // SIGINT is sent to this thread with pthread_kill so that it interrupts the ReadLine blocked
    // here.
    const pthread_t self = ::pthread_self();
    std::thread interrupter([&] {
        // The echo going off shows the read has started. The wait is at most 200 × 5 ms, one
        // second.
        for (int i = 0; i < 200 && pty.EchoOn(); ++i)
            ::usleep(5000);
        ::pthread_kill(self, SIGINT);
    });
    result = ReadLine(pty.slave(), line, false);
    interrupter.join();
    EXPECT_EQ(result, ReadResult::Interrupted);
    EXPECT_TRUE(Interrupted());
    // The line was "x" before, so this proves an interrupted read clears it.
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(pty.EchoOn());
    // Clears the flag and restores the default SIGINT action so later tests start clean.
    SetInterrupted(false);
    std::signal(SIGINT, SIG_DFL);
}

} // namespace
} // namespace tk::cli
