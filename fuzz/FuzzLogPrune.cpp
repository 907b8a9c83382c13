// Log pruning on arbitrary log bytes. With the cutoff 2026-06-01 00:00:00 (local time is UTC in
// the fuzz runs):
//  - pruning succeeds and leaves no temporary file;
//  - when nothing is dropped the file is byte for byte unchanged;
//  - otherwise the new file is the byte-order mark followed by a tail of the old file's lines (the
//    first kept line and every later line that is not empty), each ending with CR LF;
//  - every dropped line that carries a well-formed stamp is dated before the cutoff, and the
//    first kept line, when it carries one, is not (unless it is the last line, ended by the end of
//    the file or by a lone CR at the end, which is always kept).
// The line oracle applies to UTF-8 logs; a log with a UTF-16 or UTF-32 byte-order mark is only
// checked for the first two properties.

#include <vector>

#include <wx/filename.h>

#include "Common/ComLog.h"
#include "FuzzSupport.h"

namespace {

// Lines as the log reader sees them: ended by LF, CR LF or a lone CR; a UTF-8 byte-order mark at
// the start is skipped. The last element is what follows the last line end (possibly empty).
std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string line;
    while (pos < bytes.size()) {
        const char c = bytes[pos++];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && pos < bytes.size() && bytes[pos] == '\n')
                ++pos;
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

bool Digits(const std::string& s, size_t pos, size_t count, int& value)
{
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// 1 if the line starts with a well-formed stamp at or after the cutoff, -1 if before, 0 if there
// is no well-formed stamp (digits in place, fields in range).
int StampAgainstCutoff(const std::string& line)
{
    if (line.size() < 19 || line[4] != '-' || line[7] != '-' || line[10] != ',' || line[13] != ':' ||
        line[16] != ':')
        return 0;
    int y, mo, d, h, mi, s;
    if (!Digits(line, 0, 4, y) || !Digits(line, 5, 2, mo) || !Digits(line, 8, 2, d) ||
        !Digits(line, 11, 2, h) || !Digits(line, 14, 2, mi) || !Digits(line, 17, 2, s))
        return 0;
    if (y < 1971 || mo < 1 || mo > 12 || d < 1 || d > 28 || h > 23 || mi > 59 || s > 59)
        return 0;
    return (y > 2026 || (y == 2026 && mo >= 6)) ? 1 : -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ComLog log;
    const std::string path = log.GetFullPath().utf8_string();
    const std::string tempPath = wxFileName(log.GetFullPath()).GetPath().utf8_string() + "/temp.log";
    static const bool folderMade =
        wxFileName::Mkdir(wxFileName(log.GetFullPath()).GetPath(), 0700, wxPATH_MKDIR_FULL);
    FUZZ_CHECK(folderMade);
    const std::string before(reinterpret_cast<const char*>(data), size);
    tk::fuzz::WriteFile(path, data, size);

    FUZZ_CHECK(log.DeleteOlderThan(wxDateTime(1, wxDateTime::Jun, 2026, 0, 0, 0)));
    FUZZ_CHECK(!tk::fuzz::FileExists(tempPath));
    const std::string after = tk::fuzz::ReadFile(path);
    if (after == before)
        return 0;

    FUZZ_CHECK(after.compare(0, 3, "\xEF\xBB\xBF") == 0);
    const bool wide = before.compare(0, 2, "\xFF\xFE") == 0 || before.compare(0, 2, "\xFE\xFF") == 0 ||
                      before.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0;
    if (wide)
        return 0;

    // The new file: lines that all end with CR LF, none of them empty.
    std::vector<std::string> kept;
    {
        size_t pos = 3;
        while (pos < after.size()) {
            const size_t end = after.find("\r\n", pos);
            FUZZ_CHECK(end != std::string::npos);
            kept.push_back(after.substr(pos, end - pos));
            pos = end + 2;
        }
    }
    const std::vector<std::string> old = Lines(before);
    // Find the first kept line: the tail of `old` from there, without empty lines, is `kept`.
    bool matched = false;
    for (size_t first = 1; first <= old.size() && !matched; ++first) {
        std::vector<std::string> tail;
        for (size_t i = first; i < old.size(); ++i)
            if (!old[i].empty())
                tail.push_back(old[i]);
        if (tail != kept)
            continue;
        matched = true;
        for (size_t i = 0; i < first; ++i)
            FUZZ_CHECK(StampAgainstCutoff(old[i]) <= 0);
        // The first kept line may be empty (then not written), so only a stamped one is checked. A
        // last line without a line end, or ended by a lone CR, is kept whatever its date: reading
        // it reached the end of the file.
        const bool endsWithLoneCR = !before.empty() && before.back() == '\r';
        const bool last = first + 1 == old.size() || (endsWithLoneCR && first + 2 == old.size());
        if (!last)
            FUZZ_CHECK(StampAgainstCutoff(old[first]) >= 0);
    }
    FUZZ_CHECK(matched);
    return 0;
}
