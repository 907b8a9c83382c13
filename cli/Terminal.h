#pragma once
// Terminal and signal handling of tallykeep-cli.
//
// Ctrl-C: InstallInterruptHandler makes the first SIGINT only set a flag (Interrupted()), which the
// backup reads as its cancel request, so the file being written is finished. The handler also
// restores the default action, so a second Ctrl-C ends the program at once. The handler is
// installed without SA_RESTART: a blocking read on the terminal returns with EINTR, and ReadLine
// reports the interruption.

#include <cstdio>
#include <string>
#include <vector>

namespace tk::cli {

void InstallInterruptHandler();
/// True once SIGINT arrived (async-signal-safe flag, readable from any thread).
bool Interrupted();
/// Sets or clears the flag as if SIGINT had arrived (tests, and cancelling a question).
void SetInterrupted(bool on);

/// Blocks SIGINT in the calling thread while it exists, so that threads started meanwhile inherit
/// the mask and the signal is always delivered to the thread that waits for it.
class BlockInterruptInScope {
public:
    BlockInterruptInScope();
    ~BlockInterruptInScope();
    BlockInterruptInScope(const BlockInterruptInScope&) = delete;
    BlockInterruptInScope& operator=(const BlockInterruptInScope&) = delete;

private:
    bool m_blocked = false;
};

bool IsTerminal(int fd);
/// Width of the terminal on `fd` in columns; `fallback` when unknown.
int TerminalWidth(int fd, int fallback = 80);

enum class ReadResult { Ok, EndOfInput, Interrupted, Error };

/// Reads one line from `fd` (without its CR/LF) into `line`, byte by byte so nothing beyond the line
/// is consumed. With `echo` false and `fd` a terminal, the terminal's echo is off while reading and
/// restored afterwards, also when interrupted. `line` may hold a secret: the caller wipes it.
ReadResult ReadLine(int fd, std::string& line, bool echo);

/// Opens the controlling terminal for a password question (/dev/tty), -1 when there is none.
int OpenControllingTerminal();

/// Characters of UTF-8 text (a name may hold "é"): the bytes that do not continue a character.
std::size_t TextWidth(const std::string& text);
/// The rows as lines of columns, each padded to its widest cell and two spaces apart; the last
/// column is not padded and no line ends in spaces.
std::string Columns(const std::vector<std::vector<std::string>>& rows);

} // namespace tk::cli
