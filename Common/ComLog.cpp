#include "Common/ComLog.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include "Common/PrivateFiles.h"
#include "Common/WideText.h"
#include "Common/gwxFileCommon.h"

namespace {

// The one lock of the log file, shared by every ComLog object of the process.
std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

constexpr char kLineEnd[] = "\r\n";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kStampLength = 19; // "%Y-%m-%d,%H:%M:%S"

wxString ProductName()
{
    if (wxAppConsole* app = wxAppConsole::GetInstance(); app && !app->GetAppName().empty())
        return app->GetAppName();
    return "Tallykeep";
}

// Writes the whole buffer; false on any error.
bool WriteAll(std::FILE* f, const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// Closes a file that was written, flushing it first; false if anything was not written.
bool FinishWrite(tk::UniqueFile& f, bool syncToDisk)
{
    bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    if (ok && syncToDisk)
        ok = ::fsync(::fileno(f.get())) == 0;
    ok = (std::fclose(f.release()) == 0) && ok;
    return ok;
}

// Reads a text file line by line as bytes. A line ends with LF, CR LF or a lone CR; the end is not
// part of the line. A UTF-8 byte-order mark at the start is skipped. A file that starts with a
// UTF-16 or UTF-32 byte-order mark is converted to UTF-8 first. Any other bytes pass through
// unchanged, so lines that are not valid UTF-8 are copied exactly instead of being re-encoded.
class LineReader {
public:
    enum class Status {
        Line,  // a line ended by a line end
        Last,  // a line ended by the end of the input (it may be empty), or by a CR that ends it
        Error, // the input failed
    };

    explicit LineReader(std::FILE* file) : m_file(file) { DetectEncoding(); }

    Status Read(std::string& line)
    {
        line.clear();
        for (;;) {
            if (m_pos == m_buffer.size() && !Fill())
                return m_error ? Status::Error : Status::Last;
            const char* begin = m_buffer.data() + m_pos;
            const char* end = m_buffer.data() + m_buffer.size();
            const char* p = begin;
            while (p != end && *p != '\n' && *p != '\r')
                ++p;
            line.append(begin, p);
            m_pos += static_cast<size_t>(p - begin);
            if (p == end)
                continue;
            const char terminator = *p;
            ++m_pos;
            if (terminator == '\r') {
                // Looking for an LF after the CR reads to the end of the input: the line is the
                // last one, which pruning always keeps.
                if (m_pos == m_buffer.size() && !Fill())
                    return m_error ? Status::Error : Status::Last;
                if (m_buffer[m_pos] == '\n')
                    ++m_pos;
            }
            return Status::Line;
        }
    }

private:
    bool Fill()
    {
        if (m_converted || m_error)
            return false;
        m_buffer.resize(64 * 1024);
        const size_t n = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
        m_buffer.resize(n);
        m_pos = 0;
        if (n == 0 && std::ferror(m_file))
            m_error = true;
        return n > 0;
    }

    void DetectEncoding()
    {
        if (!Fill())
            return;
        auto startsWith = [this](const char* bom, size_t len) {
            return m_buffer.size() >= len && m_buffer.compare(0, len, bom, len) == 0;
        };
        if (startsWith(kUtf8Bom, 3)) {
            m_pos = 3;
            return;
        }
        if (tk::DetectWideEncoding(m_buffer) == tk::WideEncoding::None)
            return;
        // Wide text: read it all and decode it by its byte-order mark.
        std::string raw = m_buffer;
        while (Fill())
            raw += m_buffer;
        if (m_error)
            return;
        m_buffer = tk::WideToUtf8(raw);
        m_pos = 0;
        m_converted = true;
    }

    std::FILE* m_file;
    std::string m_buffer;
    size_t m_pos = 0;
    bool m_error = false;
    bool m_converted = false;
};

// The date and time of a stamped line, or an invalid date when the line does not start with a
// complete stamp.
wxDateTime LineStamp(const std::string& line)
{
    if (line.size() < kStampLength || line[0] < '0' || line[0] > '9')
        return wxDateTime();
    for (size_t i = 0; i < kStampLength; ++i) {
        if (static_cast<unsigned char>(line[i]) >= 0x80)
            return wxDateTime();
    }
    const wxString stamp = wxString::FromAscii(line.data(), kStampLength);
    wxDateTime when;
    wxString::const_iterator end;
    if (!when.ParseFormat(stamp, "%Y-%m-%d,%H:%M:%S", &end) || end != stamp.end())
        return wxDateTime();
    return when;
}

} // namespace

ComLog::ComLog() : m_logFile(tk::UserDataDir(), ProductName(), "log"), m_fullPath(m_logFile.GetFullPath()) {}

bool ComLog::LogMessage(wxString message)
{
    wxLogDebug("%s", message);
    std::lock_guard<std::mutex> guard(LogLock());
    m_fullPath = m_logFile.GetFullPath();
    if (message.empty())
        return true;

    bool ok = false;
    tk::EnsurePrivateDir(m_logFile.GetPath());
    tk::UniqueFile file(tk::OpenPrivateFile(m_fullPath, "ab"));
    if (!file) {
        wxLogError("Error - Failed to open file:\n%s", m_fullPath);
    } else {
        // Unbuffered, the line goes out in one write(2): appended with O_APPEND it lands in one piece
        // even when another copy of the program appends at the same moment.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
        const wxString stamp = wxDateTime::Now().Format("%Y-%m-%d,%H:%M:%S");
        const std::string line =
            (stamp + "," + gsFileCommon::QuoteCSVField(message, true)).utf8_string() + kLineEnd;
        ok = WriteAll(file.get(), line);
        ok = FinishWrite(file, false) && ok;
        if (!ok)
            wxLogError("Error Writing to File:\n%s", m_fullPath);
    }
    if (!ok)
        wxLogError("Error saving to log file:\n%s", m_fullPath);
    return ok;
}

bool ComLog::LogError(wxString message)
{
    wxLogError("%s", message);
    return LogMessage(message);
}

bool ComLog::RestartLog()
{
    std::lock_guard<std::mutex> guard(LogLock());
    m_fullPath = m_logFile.GetFullPath();
    if (wxFileExists(m_fullPath) && ::unlink(m_fullPath.utf8_string().c_str()) != 0) {
        wxLogError("Error deleting old log file:\n%s", m_fullPath);
        return false;
    }
    return true;
}

bool ComLog::DeleteOlderThan(wxDateTime cutoff)
{
    std::lock_guard<std::mutex> guard(LogLock());
    m_fullPath = m_logFile.GetFullPath();
    if (!wxFileExists(m_fullPath) || !cutoff.IsValid())
        return true;

    bool ok = false;
    tk::UniqueFile log(tk::OpenPrivateFile(m_fullPath, "rb"));
    if (!log) {
        wxLogError("Error - Failed to open file:\n%s", m_fullPath);
    } else {
        LineReader reader(log.get());
        wxDateTime lineDate(1, wxDateTime::Jan, 2000, 0, 0, 0);
        size_t toDrop = 0;
        std::string line;
        LineReader::Status status;
        for (;;) {
            status = reader.Read(line);
            if (const wxDateTime stamp = LineStamp(line); stamp.IsValid())
                lineDate = stamp;
            if (status != LineReader::Status::Line || !lineDate.IsEarlierThan(cutoff))
                break;
            ++toDrop;
        }

        if (status == LineReader::Status::Error) {
            wxLogError("Error Reading from File:\n%s", m_fullPath);
        } else if (toDrop == 0) {
            ok = true;
        } else {
            const wxString tempPath = wxFileName(m_logFile.GetPath(), "temp.log").GetFullPath();
            const std::string tempName = tempPath.utf8_string();
            // A temporary file left by an earlier failure may carry other permissions: start anew.
            ::unlink(tempName.c_str());
            tk::UniqueFile temp(tk::OpenPrivateFile(tempPath, "wb"));
            if (!temp) {
                wxLogError("Error - Failed to open file:\n%s", tempPath);
            } else {
                bool written = WriteAll(temp.get(), kUtf8Bom);
                if (!line.empty())
                    written = written && WriteAll(temp.get(), line + kLineEnd);
                while (written && status == LineReader::Status::Line) {
                    status = reader.Read(line);
                    if (status != LineReader::Status::Error && !line.empty())
                        written = WriteAll(temp.get(), line + kLineEnd);
                }
                // The new log must be on disk before it replaces the old one.
                written = FinishWrite(temp, true) && written;
                const bool readOk = status != LineReader::Status::Error;
                if (!readOk)
                    wxLogError("Error Reading from File:\n%s", m_fullPath);
                if (!written)
                    wxLogError("Error Writing to File:\n%s", tempPath);
                if (readOk && written) {
                    log.reset();
                    if (std::rename(tempName.c_str(), m_fullPath.utf8_string().c_str()) != 0) {
                        wxLogError("Error overwriting old log file:\n%s", m_fullPath);
                    } else {
                        ok = true;
                        const int dir =
                            ::open(m_logFile.GetPath().utf8_string().c_str(), O_RDONLY | O_DIRECTORY);
                        if (dir >= 0) {
                            ::fsync(dir);
                            ::close(dir);
                        }
                    }
                }
            }
        }
    }
    log.reset();
    if (!ok)
        wxLogError("Error pruning log file:\n%s", m_fullPath);
    return ok;
}

bool ComLog::LogFromTextFile(const wxString& path)
{
    m_fullPath = m_logFile.GetFullPath();
    if (path.empty())
        return true;
    if (!LogMessage("Log From File : " + path))
        return false;
    if (!wxFileExists(path)) {
        LogMessage("Error - File not found: " + path);
        return false;
    }
    tk::UniqueFile source(std::fopen(path.utf8_string().c_str(), "rb"));
    if (!source) {
        LogMessage("Error - Failed to open file: " + path);
        return false;
    }

    std::lock_guard<std::mutex> guard(LogLock());
    m_fullPath = m_logFile.GetFullPath();
    tk::EnsurePrivateDir(m_logFile.GetPath());
    tk::UniqueFile log(tk::OpenPrivateFile(m_fullPath, "ab"));
    if (!log) {
        wxLogError("Error - Failed to open file:\n%s", m_fullPath);
        return false;
    }
    LineReader reader(source.get());
    std::string line;
    std::string copied;
    LineReader::Status status = LineReader::Status::Line;
    bool written = true;
    while (written && status == LineReader::Status::Line) {
        status = reader.Read(line);
        // The end of the input after a final line end is not a line of its own.
        if (status == LineReader::Status::Error || (status == LineReader::Status::Last && line.empty()))
            break;
        copied.assign("*").append(line).append(kLineEnd);
        written = WriteAll(log.get(), copied);
    }
    written = FinishWrite(log, false) && written;
    const bool readOk = status != LineReader::Status::Error;
    if (!readOk)
        wxLogError("Error Reading from File:\n%s", path);
    if (!written)
        wxLogError("Error Writing to File:\n%s", m_fullPath);
    return readOk && written;
}
