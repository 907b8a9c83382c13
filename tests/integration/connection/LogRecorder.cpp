/*
 * Reads the application log file back as plain message texts and deletes it between tests. Lines
 * are split on CRLF. Stamped lines keep only the quoted text after their second comma, with its
 * escapes undone. Lines beginning with '*' are kept whole.
 */
#include "LogRecorder.h"

#include <wx/filefn.h>

#include "Common/ComLog.h"
#include "support/TestHome.h"

namespace tk::test {

// A missing file gives an empty list. After a last line without CRLF, pos lands two past the end,
// which also ends the loop.
std::vector<std::string> LogFileMessages()
{
    const std::string path = ComLog().GetFullPath().utf8_string();
    const std::string bytes = FileExists(path) ? ReadFileBytes(path) : std::string();
    std::vector<std::string> messages;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 2;
        // A UTF-8 byte order mark is stripped from whichever line carries it, so the first message
        // compares equal to plain text.
        if (line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        // Lines copied from another file (the transfer trace) carry no stamp: kept as they are.
        if (!line.empty() && line[0] == '*') {
            messages.push_back(line);
            continue;
        }
        const size_t first = line.find(',');
        const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        // Lines with fewer than two commas, or too short to hold a quoted text after the second
        // comma, are skipped rather than returned empty.
        if (second == std::string::npos || line.size() < second + 3)
            continue;
        // Drops the character after the second comma (the opening quote) and the last one (the
        // closing quote); for d,t,"hi" the second comma is at 3 and the size is 8, so substr(5, 2)
        // gives hi.
        std::string quoted = line.substr(second + 2, line.size() - second - 3);
        std::string message;
        // A doubled quote becomes one quote, and a backslash followed by n becomes a real newline;
        // this is what lets multi-line questions match the log.
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') {
                message += '"';
                ++i;
            } else if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == 'n') {
                message += '\n';
                ++i;
            } else {
                message += quoted[i];
            }
        }
        messages.push_back(message);
    }
    return messages;
}

void ClearLogFile()
{
    // Removing only when the file exists keeps a first test run without a log from failing here.
    const wxString path = ComLog().GetFullPath();
    if (wxFileExists(path))
        wxRemoveFile(path);
}

} // namespace tk::test
