/*
 * Tests ComLog, the application log in the user data folder. Each message is appended as one CR LF
 * line: a "%Y-%m-%d,%H:%M:%S" stamp, a comma, then the text in double quotes with line breaks
 * written as \n and quotes doubled. LogFromTextFile copies another file's lines, each behind '*'.
 * RestartLog deletes the file, and DeleteOlderThan rewrites it through temp.log, keeping the part
 * from a cutoff on. Failures are reported as errors that LogCapture collects, and the call returns
 * false. The fixture removes the data folder before and after each test; SplitStampedLine and
 * SplitCrLf parse the written bytes.
 */
#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/datetime.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "LogCapture.h"
#include "NoFreeFileDescriptors.h"
#include "support/TestHome.h"

namespace fs = std::filesystem;
using tk::test::FileExists;
using tk::test::FileMode;
using tk::test::ReadFileBytes;
using tk::test::WriteFileBytes;

namespace {

// Splits a message line into its stamp ("%Y-%m-%d,%H:%M:%S") and the rest after the comma.
// False if the line does not start with a stamp of that shape.
bool SplitStampedLine(const std::string& line, std::string& stamp, std::string& rest)
{
    // 'd' stands for any digit and every other character must match exactly: 20 characters ending
    // with the comma. For example "2026-06-01,12:00:00,\"a\"" gives the stamp
    // "2026-06-01,12:00:00" and the rest "\"a\"". Only the shape is checked, not whether the date
    // exists.
    const std::string shape = "dddd-dd-dd,dd:dd:dd,";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return false;
    }
    stamp = line.substr(0, 19);
    rest = line.substr(20);
    return true;
}

const std::string kBom = "\xEF\xBB\xBF";

// Splits on CR LF only, so a lone CR or LF stays inside a line. Bytes after the last CR LF are not
// returned but make the test fail, and empty input gives no lines.
std::vector<std::string> SplitCrLf(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "the file does not end with CR LF";
    return lines;
}

class ComLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder lies under the test home and is removed first, so each test starts with no
        // log and no folder. A temporary ComLog is used just to learn the path.
        m_dir = tk::UserDataDir().utf8_string();
        Clean();
        m_log = ComLog().GetFullPath().utf8_string();
        // Where the tests expect the prune's temporary file, next to the log.
        m_temp = m_dir + "/temp.log";
    }
    void TearDown() override { Clean(); }

    void Clean()
    {
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing.
        fs::remove_all(m_dir, ec);
    }
    void WriteLog(const std::string& bytes)
    {
        fs::create_directories(m_dir);
        WriteFileBytes(m_log, bytes);
    }

    std::string m_dir;
    std::string m_log;
    std::string m_temp;
};

TEST_F(ComLogTest, LogFileIsNamedAfterTheProductInTheUserDataFolder)
{
    EXPECT_EQ(m_log, tk::test::TemporaryHome() + "/.Tallykeep/Tallykeep.log");
}

TEST_F(ComLogTest, MessageLineIsStampedAndQuotedOnOneLine)
{
    struct Case {
        const char* message;
        const char* quoted;
    };
    // Both CR LF and a lone LF become \n, quotes are doubled, UTF-8 bytes pass unchanged, and '%'
    // is not treated as a format character.
    const Case cases[] = {
        {"Connected.", "\"Connected.\""},
        {"two\r\nlines", "\"two\\nlines\""},
        {"lone\nLF", "\"lone\\nLF\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"Tallykeep version 1.9\nfor QuickBooks Online- START PROGRAM",
         "\"Tallykeep version 1.9\\nfor QuickBooks Online- START PROGRAM\""},
        {"Zo\xC3\xAB 12,50 \xE2\x82\xAC", "\"Zo\xC3\xAB 12,50 \xE2\x82\xAC\""},
        {"100% done %s", "\"100% done %s\""},
    };
    for (const auto& c : cases) {
        // The file is deleted before each case, so it holds just this case's line.
        ASSERT_TRUE(ComLog().RestartLog());
        const wxDateTime before = wxDateTime::Now();
        EXPECT_TRUE(ComLog().LogMessage(wxString::FromUTF8(c.message)));
        const wxDateTime after = wxDateTime::Now();
        const auto lines = SplitCrLf(ReadFileBytes(m_log));
        ASSERT_EQ(lines.size(), 1u) << c.message;
        std::string stamp, quoted;
        ASSERT_TRUE(SplitStampedLine(lines[0], stamp, quoted)) << lines[0];
        EXPECT_EQ(quoted, c.quoted);
        wxDateTime when;
        ASSERT_TRUE(when.ParseFormat(stamp, "%Y-%m-%d,%H:%M:%S"));
        // The stamp has whole seconds, so it may be up to one second before `before` but never
        // later than `after`.
        EXPECT_FALSE(when.IsEarlierThan(before - wxTimeSpan::Seconds(1)));
        EXPECT_FALSE(when.IsLaterThan(after));
    }
}

TEST_F(ComLogTest, MessagesAreAppendedAndForwardedToTheDebugLog)
{
    tk::test::LogCapture capture;
    ComLog log;
    // The same object appends again rather than overwriting. The debug copies exist only in builds
    // with wxDEBUG_LEVEL.
    EXPECT_TRUE(log.LogMessage("first"));
    EXPECT_TRUE(log.LogMessage("second"));
    const auto lines = SplitCrLf(ReadFileBytes(m_log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "\"first\"");
    EXPECT_EQ(lines[1].substr(20), "\"second\"");
#if wxDEBUG_LEVEL
    EXPECT_EQ(capture.Debugs(), (std::vector<std::string>{"first", "second"}));
#endif
    EXPECT_TRUE(capture.Errors().empty());
}

TEST_F(ComLogTest, EmptyMessageWritesNothing)
{
    // Empty text returns true yet creates nothing, not even the folder.
    EXPECT_TRUE(ComLog().LogMessage(""));
    EXPECT_FALSE(FileExists(m_dir));
}

TEST_F(ComLogTest, FirstMessageCreatesPrivateFolderAndFileWithoutBom)
{
    // With the umask at 0, the modes seen below are the ones ComLog sets itself: 0700 for the
    // folder and 0600 for the file.
    const mode_t old = ::umask(0);
    const bool ok = ComLog().LogMessage("hello");
    ::umask(old);
    EXPECT_TRUE(ok);
    EXPECT_EQ(FileMode(m_dir), 0700);
    EXPECT_EQ(FileMode(m_log), 0600);
    const std::string bytes = ReadFileBytes(m_log);
    // Byte 4 is the '-' after the year, so a new file starts straight with the stamp.
    EXPECT_EQ(bytes.substr(4, 1), "-") << "the file starts with the date, not a byte-order mark";
    EXPECT_EQ(bytes.substr(19), ",\"hello\"\r\n");
}

TEST_F(ComLogTest, LogErrorShowsTheMessageAndWritesIt)
{
    tk::test::LogCapture capture;
    // The error is shown as given, with a real line break, and written with the break escaped.
    EXPECT_TRUE(ComLog().LogError("Error loading JSON response file:\n/tmp/r.txt"));
    EXPECT_EQ(capture.Errors(), std::vector<std::string>{"Error loading JSON response file:\n/tmp/r.txt"});
    const auto lines = SplitCrLf(ReadFileBytes(m_log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "\"Error loading JSON response file:\\n/tmp/r.txt\"");
}

TEST_F(ComLogTest, AppendFailuresAreReportedAndReturnFalse)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& dir, const std::string& log)> breakIt;
        // The "%s" is replaced by the log path, see below.
        std::vector<std::string> errors; // %s stands for the log's path
    };
    const Case cases[] = {
        {"a file where the folder should be",
         [](const std::string& dir, const std::string&) { WriteFileBytes(dir, "not a folder"); },
         {"Error - Failed to open file:\n%s", "Error saving to log file:\n%s"}},
        {"a folder where the log should be",
         [](const std::string&, const std::string& log) { fs::create_directories(log); },
         {"Error - Failed to open file:\n%s", "Error saving to log file:\n%s"}},
        {"a full disk",
         [](const std::string& dir, const std::string& log) {
             fs::create_directories(dir);
             // /dev/full can be opened but every write to it fails, so this case gets the write
             // error instead of the open error.
             fs::create_symlink("/dev/full", log);
         },
         {"Error Writing to File:\n%s", "Error saving to log file:\n%s"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty state, so one breakage cannot leak into the next.
        Clean();
        c.breakIt(m_dir, m_log);
        tk::test::LogCapture capture;
        EXPECT_FALSE(ComLog().LogMessage("lost")) << c.name;
        std::vector<std::string> expected;
        for (const auto& e : c.errors)
            expected.push_back(e.substr(0, e.size() - 2) + m_log);
        EXPECT_EQ(capture.Errors(), expected) << c.name;
    }
}

TEST_F(ComLogTest, RestartLogDeletesTheFileAndTheNextMessageStartsANewOne)
{
    // The old file starts with the byte-order mark. After the restart the new line begins at byte
    // 0, so no mark is carried over.
    WriteLog(kBom + "2020-01-01,00:00:00,\"old\"\r\n");
    ComLog log;
    EXPECT_TRUE(log.RestartLog());
    EXPECT_FALSE(FileExists(m_log));
    EXPECT_TRUE(log.RestartLog()); // no file: still fine
    EXPECT_TRUE(log.LogMessage("User wiped log file."));
    const std::string bytes = ReadFileBytes(m_log);
    EXPECT_EQ(bytes.substr(19), ",\"User wiped log file.\"\r\n");
}

TEST_F(ComLogTest, RestartLogReportsAFileThatCannotBeDeleted)
{
    // Root can delete inside a folder without write permission, so the failure cannot be produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may delete files in a read-only folder";
    WriteLog("2020-01-01,00:00:00,\"old\"\r\n");
    // Without write permission on the folder the file cannot be unlinked. Permission is given back
    // before the checks so TearDown can clean up.
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    tk::test::LogCapture capture;
    EXPECT_FALSE(ComLog().RestartLog());
    fs::permissions(m_dir, fs::perms::owner_all);
    EXPECT_EQ(capture.Errors(), std::vector<std::string>{"Error deleting old log file:\n" + m_log});
    EXPECT_TRUE(FileExists(m_log));
}

TEST_F(ComLogTest, PruneAndRestartWithoutALogCreateNothing)
{
    // Neither call needs a log to exist, and neither may create the folder.
    EXPECT_TRUE(ComLog().DeleteOlderThan(wxDateTime::Now()));
    EXPECT_TRUE(ComLog().RestartLog());
    EXPECT_FALSE(FileExists(m_dir));
}

// Pruning at the cutoff 2026-06-01 12:00:00.
TEST_F(ComLogTest, PruneKeepsTheLinesFromTheCutoffOn)
{
    // For an empty `after` the file must stay byte for byte. The long text checks that a
    // 300000-byte line is neither cut nor split.
    const std::string longText(300000, 'x');
    struct Case {
        const char* name;
        std::string before;
        std::string after; // empty: the file must be left byte for byte as it was
    };
    // The file is rewritten only when something is dropped, and a rewritten file always starts
    // with the byte-order mark. Everything from the first stamp at or after the cutoff is kept,
    // even older lines after it. Lines starting with '*', and damaged stamps, belong to the line
    // above. Lines before any stamp count as dated 2000, so they are dropped. Blank lines in the
    // kept part vanish, every line end becomes CR LF, non-UTF-8 bytes are kept, and UTF-16 is
    // recognised by its mark.
    const Case cases[] = {
        {"nothing older: untouched, no byte-order mark added",
         "2026-06-01,12:00:00,\"a\"\r\n\r\n*copied\r\n2026-07-01,00:00:00,\"b\"\r\n", ""},
        {"everything older: only the byte-order mark",
         "2026-05-01,10:00:00,\"a\"\r\n*copied\r\n2026-06-01,11:59:59,\"b\"\r\n", kBom},
        {"a line exactly at the cutoff is kept with everything after it",
         "2026-05-31,23:00:00,\"old\"\r\n2026-06-01,12:00:00,\"at\"\r\n2026-05-01,00:00:00,\"earlier "
         "again\"\r\n",
         kBom + "2026-06-01,12:00:00,\"at\"\r\n2026-05-01,00:00:00,\"earlier again\"\r\n"},
        {"copied lines go with their stamped line",
         "2026-05-01,10:00:00,\"Log From File : /t\"\r\n*old 1\r\n*old 2\r\n"
         "2026-06-02,10:00:00,\"Log From File : /t\"\r\n*new 1\r\n*\r\n",
         kBom + "2026-06-02,10:00:00,\"Log From File : /t\"\r\n*new 1\r\n*\r\n"},
        {"lines above the first stamp count as dated 2000",
         "copied by hand\r\n2026-12-31 garbage\r\n2026-06-02,10:00:00,\"new\"\r\n",
         kBom + "2026-06-02,10:00:00,\"new\"\r\n"},
        {"lines above the first stamp go even when nothing else does",
         "stray\r\n2027-01-01,00:00:00,\"new\"\r\n", kBom + "2027-01-01,00:00:00,\"new\"\r\n"},
        {"damaged stamps belong to the line above",
         "2026-05-01,10:00:00,\"old\"\r\n"
         "2026-07-01 10:00:00,\"space instead of comma\"\r\n"
         "2026-7-01,10:00:00,\"short month\"\r\n"
         "2026-07-01,10:00,\"no seconds\"\r\n"
         "2026-07-01,10:00:0x,\"letter\"\r\n"
         "2026-02-30,10:00:00,\"no such day\"\r\n"
         "2026-06-01,13:00:00,\"new\"\r\n"
         "2026-07-01,10:00,\"no seconds but kept\"\r\n",
         kBom + "2026-06-01,13:00:00,\"new\"\r\n2026-07-01,10:00,\"no seconds but kept\"\r\n"},
        {"blank lines of the kept part disappear",
         "2026-05-01,10:00:00,\"old\"\r\n\r\n2026-06-02,00:00:00,\"a\"\r\n\r\n\r\n2026-06-03,00:00:00,"
         "\"b\"\r\n\r\n",
         kBom + "2026-06-02,00:00:00,\"a\"\r\n2026-06-03,00:00:00,\"b\"\r\n"},
        {"an existing byte-order mark is read and written once",
         kBom + "2026-05-01,10:00:00,\"old\"\r\n2026-06-02,00:00:00,\"a\"\r\n",
         kBom + "2026-06-02,00:00:00,\"a\"\r\n"},
        {"CR-only and LF-only line ends become CR LF",
         "2026-05-01,10:00:00,\"old\"\r2026-06-02,00:00:00,\"a\"\r*b\n*c\r\n",
         kBom + "2026-06-02,00:00:00,\"a\"\r\n*b\r\n*c\r\n"},
        {"a last line without a line end is kept",
         "2026-05-01,10:00:00,\"old\"\r\n2026-06-02,00:00:00,\"a\"\r\n*tail",
         kBom + "2026-06-02,00:00:00,\"a\"\r\n*tail\r\n"},
        {"a last old line ended by a lone CR is kept: reading it reached the end",
         "2026-05-01,10:00:00,\"old\"\r\n2026-05-02,00:00:00,\"last\"\r",
         kBom + "2026-05-02,00:00:00,\"last\"\r\n"},
        {"a lone CR before the end ends an old line like any line end",
         "2026-05-01,10:00:00,\"old\"\r2026-05-02,00:00:00,\"old\"\r\n", kBom},
        {"a very long line is kept whole",
         "2026-05-01,10:00:00,\"" + longText + "\"\r\n2026-06-02,00:00:00,\"" + longText + "\"\r\n",
         kBom + "2026-06-02,00:00:00,\"" + longText + "\"\r\n"},
        {"bytes that are not UTF-8 are kept exactly",
         "2026-05-01,10:00:00,\"old \xFF\"\r\n2026-06-02,00:00:00,\"Zo\xEB \x80\xC3\"\r\n",
         kBom + "2026-06-02,00:00:00,\"Zo\xEB \x80\xC3\"\r\n"},
        {"UTF-16 text is read by its byte-order mark",
         std::string("\xFF\xFE"
                     "2\0"
                     "0\0"
                     "2\0"
                     "6\0"
                     "-\0"
                     "0\0"
                     "5\0"
                     "-\0"
                     "0\0"
                     "1\0"
                     ",\0"
                     "1\0"
                     "0\0"
                     ":\0"
                     "0\0"
                     "0\0"
                     ":\0"
                     "0\0"
                     "0\0"
                     ",\0"
                     "o\0"
                     "\r\0"
                     "\n\0"
                     "2\0"
                     "0\0"
                     "2\0"
                     "6\0"
                     "-\0"
                     "0\0"
                     "6\0"
                     "-\0"
                     "0\0"
                     "2\0"
                     ",\0"
                     "0\0"
                     "0\0"
                     ":\0"
                     "0\0"
                     "0\0"
                     ":\0"
                     "0\0"
                     "0\0"
                     ",\0"
                     "\xEB\0"
                     "\r\0"
                     "\n\0",
                     94),
         kBom + "2026-06-02,00:00:00,\xC3\xAB\r\n"},
    };
    // 2026-06-01 12:00:00, the cutoff that the dates in the cases refer to.
    const wxDateTime cutoff(1, wxDateTime::Jun, 2026, 12, 0, 0);
    for (const auto& c : cases) {
        Clean();
        WriteLog(c.before);
        tk::test::LogCapture capture;
        EXPECT_TRUE(ComLog().DeleteOlderThan(cutoff)) << c.name;
        EXPECT_EQ(ReadFileBytes(m_log), c.after.empty() ? c.before : c.after) << c.name;
        // The temporary file must be gone after a successful prune, and no error may be reported.
        EXPECT_FALSE(FileExists(m_temp)) << c.name;
        EXPECT_TRUE(capture.Errors().empty()) << c.name;
    }
}

// A wide log with a unit that is no character: the rest of its text is still read and pruned.
TEST_F(ComLogTest, PruneReadsAWideLogWithUndecodableUnits)
{
    using namespace std::string_literals;
    // Writes each code unit as four big-endian bytes, for example 0x41 becomes 00 00 00 41.
    const auto utf32be = [](const std::u32string& text) {
        std::string bytes;
        for (char32_t c : text)
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += static_cast<char>((static_cast<unsigned long>(c) >> shift) & 0xFF);
        return bytes;
    };
    // A leading U+FEFF marks the text as UTF-32. 0x110000 lies beyond the Unicode range and cannot
    // be decoded.
    const std::u32string text = U"\uFEFF2026-05-01,10:00:00,\"old\"\r\n2026-06-02,00:00:00,\"bad "s +
                                char32_t(0x110000) + U" unit\"\r\n*next\r\n";
    WriteLog(utf32be(text));
    tk::test::LogCapture capture;
    EXPECT_TRUE(ComLog().DeleteOlderThan(wxDateTime(1, wxDateTime::Jun, 2026, 12, 0, 0)));
    // The bad unit becomes the three bytes shown, while the rest of that line and the '*' line
    // after it survive.
    EXPECT_EQ(ReadFileBytes(m_log), kBom + "2026-06-02,00:00:00,\"bad \xEF\xBF\xBD unit\"\r\n*next\r\n");
    EXPECT_TRUE(capture.Errors().empty());
}

TEST_F(ComLogTest, PrunedLogStaysPrivateAndAcceptsAppends)
{
    // The log is readable by group and others, and a leftover temp.log is open to everyone. The
    // prune must still produce a 0600 log.
    WriteLog("2026-05-01,10:00:00,\"old\"\r\n2026-06-02,00:00:00,\"a\"\r\n");
    fs::permissions(m_log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    WriteFileBytes(m_temp, "left over");
    fs::permissions(m_temp, fs::perms::all);
    ComLog log;
    EXPECT_TRUE(log.DeleteOlderThan(wxDateTime(1, wxDateTime::Jun, 2026, 12, 0, 0)));
    EXPECT_EQ(FileMode(m_log), 0600);
    EXPECT_TRUE(log.LogMessage("after"));
    const std::string bytes = ReadFileBytes(m_log);
    // 3 bytes of mark plus 30: the kept line, followed directly by the start of the appended
    // line's stamp.
    ASSERT_EQ(bytes.substr(0, 3 + 30), kBom + "2026-06-02,00:00:00,\"a\"\r\n2026-");
    EXPECT_EQ(bytes.substr(bytes.size() - 10), ",\"after\"\r\n");
}

TEST_F(ComLogTest, FailedPruneLeavesTheOldLogAndReportsWhy)
{
    const std::string old = "2026-05-01,10:00:00,\"old\"\r\n2026-06-02,00:00:00,\"a\"\r\n";
    const wxDateTime cutoff(1, wxDateTime::Jun, 2026, 12, 0, 0);

    {
        SCOPED_TRACE("a folder in place of temp.log");
        WriteLog(old);
        // A folder with content at temp.log cannot be opened as a file, so the prune stops before
        // touching the log.
        fs::create_directories(m_temp + "/sub");
        tk::test::LogCapture capture;
        EXPECT_FALSE(ComLog().DeleteOlderThan(cutoff));
        EXPECT_EQ(capture.Errors(), (std::vector<std::string>{"Error - Failed to open file:\n" + m_temp,
                                                              "Error pruning log file:\n" + m_log}));
        EXPECT_EQ(ReadFileBytes(m_log), old);
    }
    {
        SCOPED_TRACE("a log that cannot be opened");
        Clean();
        WriteLog(old);
        tk::test::LogCapture capture;
        {
            // While noneLeft is in scope the log cannot be opened, and the old content must stay
            // unchanged.
            tk::test::NoFreeFileDescriptors noneLeft;
            EXPECT_FALSE(ComLog().DeleteOlderThan(cutoff));
        }
        EXPECT_EQ(capture.Errors(), (std::vector<std::string>{"Error - Failed to open file:\n" + m_log,
                                                              "Error pruning log file:\n" + m_log}));
        EXPECT_EQ(ReadFileBytes(m_log), old);
    }
    {
        SCOPED_TRACE("a log that cannot be read");
        Clean();
        fs::create_directories(m_dir);
        // /proc/self/mem opens, but on Linux a read from its start fails. Nothing may be left at
        // temp.log.
        fs::create_symlink("/proc/self/mem", m_log);
        tk::test::LogCapture capture;
        EXPECT_FALSE(ComLog().DeleteOlderThan(cutoff));
        EXPECT_EQ(capture.Errors(), (std::vector<std::string>{"Error Reading from File:\n" + m_log,
                                                              "Error pruning log file:\n" + m_log}));
        EXPECT_FALSE(FileExists(m_temp));
    }
}

TEST_F(ComLogTest, LogFromTextFileCopiesEveryLineWithAnAsterisk)
{
    tk::test::TempDir tmp;
    // The mark is dropped. CR, LF and CR LF each end a line, a blank line becomes "*", quotes and
    // non-UTF-8 bytes are kept as they are, and "no end" is kept without a line end.
    const std::string trace = tmp.file("curlog.txt");
    WriteFileBytes(
        trace,
        kBom + "> GET /v3 HTTP/1.1\r\n\r\nHost: x\rold mac\nunix \"quoted\"\r\nbad \xFF\xFE bytes\r\nno end");
    EXPECT_TRUE(ComLog().LogFromTextFile(trace));
    const auto lines = SplitCrLf(ReadFileBytes(m_log));
    const std::vector<std::string> copied(lines.begin() + 1, lines.end());
    // A header line names the copied file before the '*' lines.
    EXPECT_EQ(lines[0].substr(20), "\"Log From File : " + trace + "\"");
    EXPECT_EQ(copied, (std::vector<std::string>{"*> GET /v3 HTTP/1.1", "*", "*Host: x", "*old mac",
                                                "*unix \"quoted\"", "*bad \xFF\xFE bytes", "*no end"}));

    Clean();
    // A file that ends with CR LF does not add an empty "*" line at the end.
    WriteFileBytes(trace, "one\r\ntwo\r\n");
    EXPECT_TRUE(ComLog().LogFromTextFile(trace));
    const auto again = SplitCrLf(ReadFileBytes(m_log));
    EXPECT_EQ(std::vector<std::string>(again.begin() + 1, again.end()),
              (std::vector<std::string>{"*one", "*two"}));
}

TEST_F(ComLogTest, LogFromTextFileNotesMissingAndUnreadableFiles)
{
    // An empty path returns true and writes nothing.
    EXPECT_TRUE(ComLog().LogFromTextFile(""));
    EXPECT_FALSE(FileExists(m_log));

    const std::string missing = tk::test::TemporaryHome() + "/no such file.txt";
    {
        tk::test::LogCapture capture;
        // A missing file returns false and shows no error. It is only noted as a second log line
        // after the header.
        EXPECT_FALSE(ComLog().LogFromTextFile(missing));
        EXPECT_TRUE(capture.Errors().empty()) << "noted in the log only";
        const auto lines = SplitCrLf(ReadFileBytes(m_log));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(20), "\"Log From File : " + missing + "\"");
        EXPECT_EQ(lines[1].substr(20), "\"Error - File not found: " + missing + "\"");
    }
    {
        tk::test::LogCapture capture;
        // An unreadable file shows a read error as well as returning false.
        EXPECT_FALSE(ComLog().LogFromTextFile("/proc/self/mem"));
        EXPECT_EQ(capture.Errors(), std::vector<std::string>{"Error Reading from File:\n/proc/self/mem"});
    }
}

TEST_F(ComLogTest, LinesOfTwoThreadsNeverMix)
{
    // Two threads, each with its own ComLog, write 300 lines of more than 3000 bytes each. Every
    // line must come out whole: stamped, with the full filler, and each id exactly once.
    constexpr int kPerThread = 300;
    const std::string filler(3000, '.');
    auto work = [&](char who) {
        ComLog log;
        for (int i = 0; i < kPerThread; ++i)
            log.LogMessage(wxString::Format("%c%d %s", who, i, filler));
    };
    tk::test::LogCapture capture;
    std::thread a(work, 'A');
    std::thread b(work, 'B');
    a.join();
    b.join();
    wxLog::FlushActive(); // hands the threads' debug copies to the capture
#if wxDEBUG_LEVEL
    EXPECT_EQ(capture.Debugs().size(), 2u * kPerThread);
#endif

    std::set<std::string> seen;
    for (const auto& l : SplitCrLf(ReadFileBytes(m_log))) {
        std::string stamp, quoted;
        ASSERT_TRUE(SplitStampedLine(l, stamp, quoted)) << l.substr(0, 60);
        // The id is the part before the first space, such as "\"A17", and still includes the
        // opening quote.
        const size_t space = quoted.find(' ');
        ASSERT_NE(space, std::string::npos) << quoted.substr(0, 60);
        EXPECT_EQ(quoted.substr(space), " " + filler + "\"") << quoted.substr(0, 60);
        seen.insert(quoted.substr(0, space));
    }
    // Both letters with every number from 0 to 299 must appear, 600 distinct ids in all.
    for (const char* who : {"\"A", "\"B"})
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(seen.count(who + std::to_string(i)), 1u) << who << i;
    EXPECT_EQ(seen.size(), 2u * kPerThread);
}

} // namespace
