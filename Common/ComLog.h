#pragma once
// The application log: Tallykeep.log in the per-user data folder, one line per message.
//
// Line format (UTF-8, every line ends with CR LF):
//     2026-12-15,14:03:59,"the message"
// The message is quoted with gsFileCommon::QuoteCSVField with line breaks escaped, so a message
// always takes exactly one line. Lines copied from a text file by LogFromTextFile are written as
// "*" followed by the copied line, without a stamp.
//
// ComLog objects are cheap and short-lived: create one wherever something is logged. All objects
// name the same file and share one process-wide lock, so any thread may log at any time and lines
// of different threads never mix. The file is opened and closed again for every operation.
//
// Every message is also sent to the wx debug log; LogError and every failure of the log itself go
// to the wx error log (which the application shows to the user). No failure text ever goes into
// the log file. No method throws; each returns true on success.
//
// The folder is created 0700 and the log file 0600, as it may hold company data.

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/string.h>

class ComLog {
public:
    /// Builds the log file name (user data folder, product name, extension "log"). Touches no
    /// file and creates no folder.
    ComLog();

    /// Appends one stamped message line. An empty message writes nothing and returns true.
    bool LogMessage(wxString message);

    /// Shows the message to the user through wxLogError, then logs it like LogMessage.
    bool LogError(wxString message);

    /// Deletes the log file if there is one. The next message starts a new file.
    bool RestartLog();

    /// Removes the lines at the start of the file that are dated before `cutoff`. Undated lines
    /// belong to the nearest stamped line above them (lines above the first stamp count as dated
    /// 1 January 2000). When anything is removed, the file is rewritten with a UTF-8 byte-order
    /// mark and without blank lines, through "temp.log" in the same folder and a rename, so a crash
    /// leaves either the old log or the new one. When nothing is removed the file is not touched.
    bool DeleteOlderThan(wxDateTime cutoff);

    /// Logs "Log From File : <path>", then appends every line of the text file `path` as a copied
    /// line. An empty path does nothing. A missing or unreadable file is noted in the log.
    bool LogFromTextFile(const wxString& path);

    /// Full path of the log file.
    wxString GetFullPath() const { return m_logFile.GetFullPath(); }

private:
    wxFileName m_logFile;
    wxString m_fullPath;
};
