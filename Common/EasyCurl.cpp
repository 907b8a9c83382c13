#include "Common/EasyCurl.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <wx/base64.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Common/PrivateFiles.h"
#include "Common/Secret.h"

namespace {

// --- trace -------------------------------------------------------------------------------------

bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() >= pos + n && strncasecmp(s.c_str() + pos, prefix, n) == 0;
}

// In "Authorization: <scheme> <credential>" everything after the scheme word becomes asterisks.
// A value without a scheme word is masked whole, since it can only be a bare credential.
void MaskAuthorizationLine(std::string& line)
{
    size_t pos = 0;
    if (StartsWithNoCase(line, 0, "Authorization:"))
        pos = std::strlen("Authorization:");
    else if (StartsWithNoCase(line, 0, "Proxy-Authorization:"))
        pos = std::strlen("Proxy-Authorization:");
    else
        return;
    size_t end = line.find_first_of("\r\n", pos);
    if (end == std::string::npos)
        end = line.size();
    while (pos < end && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    const size_t afterScheme = line.find_first_of(" \t", pos);
    if (afterScheme != std::string::npos && afterScheme < end) {
        pos = afterScheme;
        while (pos < end && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
    }
    for (size_t i = pos; i < end; ++i)
        line[i] = '*';
}

// State of the trace of one request. The secrets are the credentials handed to this request; any
// occurrence of them in libcurl's text (which names the Basic user, for instance) is masked too.
struct TraceContext {
    std::FILE* file = nullptr;
    std::vector<std::string> secrets;

    ~TraceContext()
    {
        for (std::string& s : secrets)
            tk::WipeString(s);
    }

    void AddSecret(const std::string& s)
    {
        // Very short texts would mask ordinary words and are no credential anyway.
        if (s.size() >= 4)
            secrets.push_back(s);
    }

    void MaskSecrets(std::string& text) const
    {
        for (const std::string& s : secrets) {
            for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + s.size()))
                std::memset(text.data() + at, '*', s.size());
        }
    }

    void WriteLines(const char* prefix, const char* data, size_t size)
    {
        std::string block(data, size);
        size_t start = 0;
        while (start < block.size()) {
            size_t nl = block.find('\n', start);
            const size_t end = (nl == std::string::npos) ? block.size() : nl + 1;
            std::string line = block.substr(start, end - start);
            MaskAuthorizationLine(line);
            MaskSecrets(line);
            std::fputs(prefix, file);
            std::fwrite(line.data(), 1, line.size(), file);
            tk::WipeString(line);
            start = end;
        }
        if (!block.empty() && block.back() != '\n')
            std::fputc('\n', file);
        tk::WipeString(block);
    }
};

int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userp) noexcept
{
    auto* trace = static_cast<TraceContext*>(userp);
    if (!trace || !trace->file)
        return 0;
    try {
        switch (type) {
        case CURLINFO_TEXT:
            trace->WriteLines("* ", data, size);
            break;
        case CURLINFO_HEADER_OUT:
            trace->WriteLines("> ", data, size);
            break;
        case CURLINFO_HEADER_IN:
            trace->WriteLines("< ", data, size);
            break;
        default: // bodies and TLS records stay out of the trace
            break;
        }
    } catch (...) {
        // A trace line lost to a memory shortage must not abort the transfer.
    }
    return 0;
}

// --- write callbacks -----------------------------------------------------------------------------

size_t WriteToStream(char* ptr, size_t size, size_t count, void* userp) noexcept
{
    auto* f = static_cast<std::FILE*>(userp);
    if (!f || std::ferror(f))
        return 0;
    return std::fwrite(ptr, 1, size * count, f);
}

size_t AppendToString(char* ptr, size_t size, size_t count, void* userp) noexcept
{
    auto* s = static_cast<std::string*>(userp);
    if (!s)
        return 0;
    try {
        s->append(ptr, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

// A download's sink: writes to the output file and stops a body that grows past its cap.
struct DownloadSink {
    std::FILE* out = nullptr;
    long long written = 0;
    long long maxBytes = 0;
    const std::function<bool(long long)>* keepGoing = nullptr;
};

size_t WriteCapped(char* ptr, size_t size, size_t count, void* userp) noexcept
{
    auto* sink = static_cast<DownloadSink*>(userp);
    const size_t bytes = size * count;
    if (static_cast<long long>(bytes) > sink->maxBytes - sink->written)
        return 0;
    const size_t put = std::fwrite(ptr, 1, bytes, sink->out);
    sink->written += static_cast<long long>(put);
    return put;
}

int DownloadProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto* sink = static_cast<DownloadSink*>(userp);
    try {
        return (*sink->keepGoing)(sink->written) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept
    {
        // The lines may carry a bearer token.
        for (curl_slist* p = list; p; p = p->next) {
            if (p->data)
                std::memset(p->data, ' ', std::strlen(p->data));
        }
        curl_slist_free_all(list);
    }
};
using UniqueSlist = std::unique_ptr<curl_slist, SlistDeleter>;

} // namespace

// Everything one request sets up and must release, whatever way the request ends.
class EasyCurl::Transfer {
public:
    explicit Transfer(EasyCurl& owner) : m_owner(owner)
    {
        CURL* curl = owner.m_curl;
        // Options go back to libcurl's defaults; the connection cache survives, so the next
        // request to the same host reuses the open connection.
        curl_easy_reset(curl);
        StartTrace();
    }

    ~Transfer()
    {
        if (m_out)
            CloseOutput();
        m_headers.reset();
        if (m_trace.file) {
            // libcurl must not write into a closed file on a later request.
            curl_easy_setopt(m_owner.m_curl, CURLOPT_DEBUGFUNCTION,
                             static_cast<curl_debug_callback>(nullptr));
            curl_easy_setopt(m_owner.m_curl, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
            curl_easy_setopt(m_owner.m_curl, CURLOPT_VERBOSE, 0L);
            std::fclose(m_trace.file);
            m_trace.file = nullptr;
        }
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURLcode Common(const wxString& url)
    {
        CURL* curl = m_owner.m_curl;
        CURLcode rc = curl_easy_setopt(curl, CURLOPT_URL, static_cast<const char*>(url.utf8_str()));
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_USERAGENT,
                                  static_cast<const char*>(m_owner.m_userAgent.utf8_str()));
        // Timers must not use signals: requests also run on the backup worker thread.
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_owner.m_limits.connectTimeoutSeconds);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_owner.m_limits.lowSpeedSeconds);
        return rc;
    }

    /// Opens the output file for writing from its start, private to the user; whatever an older
    /// answer left beyond the new one's end is cut off when the transfer ends. Emptying the file
    /// first would make the file system free its blocks only to allocate them again for the new
    /// answer, which costs several times as much as writing a page of a megabyte.
    bool OpenOutput(const wxString& path)
    {
        const int fd = ::open(path.utf8_string().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        m_out.reset(::fdopen(fd, "wb"));
        if (!m_out) {
            ::close(fd);
            return false;
        }
        // An older file of this name may have been created with wider permissions.
        ::fchmod(::fileno(m_out.get()), 0600);
        return true;
    }
    std::FILE* Output() const { return m_out.get(); }

    /// Ends a transfer into the output file: `rc` is libcurl's result. The file was written over,
    /// not emptied first, so it is cut where this answer ends; an answer that is not wholly in the
    /// file, or followed by the tail of an older one, is a failed transfer (CURLE_WRITE_ERROR)
    /// even when libcurl saw no error.
    int Finish(CURLcode rc)
    {
        const bool closed = CloseOutput();
        return rc == CURLE_OK && !closed ? CURLE_WRITE_ERROR : rc;
    }

    /// Builds the header list from the lines and hands it to libcurl.
    CURLcode SetHeaders(const wxArrayString& lines)
    {
        if (lines.empty())
            return CURLE_OK;
        curl_slist* list = nullptr;
        for (const wxString& line : lines) {
            std::string utf8 = line.utf8_string();
            curl_slist* grown = curl_slist_append(list, utf8.c_str());
            tk::WipeString(utf8);
            if (!grown) {
                m_headers.reset(list);
                return CURLE_OUT_OF_MEMORY;
            }
            list = grown;
        }
        m_headers.reset(list);
        return curl_easy_setopt(m_owner.m_curl, CURLOPT_HTTPHEADER, list);
    }

    CURLcode SetBasic(const std::string& userpwd)
    {
        MaskInTrace(userpwd);
        const size_t colon = userpwd.find(':');
        if (colon != std::string::npos) {
            MaskInTrace(userpwd.substr(0, colon));
            MaskInTrace(userpwd.substr(colon + 1));
        }
        wxString encoded = wxBase64Encode(userpwd.data(), userpwd.size());
        MaskInTrace(encoded.ToStdString());
        tk::WipeString(encoded);

        CURLcode rc = curl_easy_setopt(m_owner.m_curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(m_owner.m_curl, CURLOPT_USERPWD, userpwd.c_str());
        return rc;
    }

    void MaskInTrace(std::string secret)
    {
        m_trace.AddSecret(secret);
        tk::WipeString(secret);
    }

private:
    bool CloseOutput()
    {
        curl_easy_setopt(m_owner.m_curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        std::FILE* f = m_out.get();
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        const off_t end = ::ftello(f);
        ok = ok && end >= 0 && ::ftruncate(::fileno(f), end) == 0;
        ok = std::fclose(m_out.release()) == 0 && ok;
        return ok;
    }

    void StartTrace()
    {
        if (m_owner.m_traceFile.empty())
            return;
        const std::string path = m_owner.m_traceFile.utf8_string();
        ::unlink(path.c_str());
        m_trace.file = tk::OpenPrivateFile(m_owner.m_traceFile, "wb");
        if (!m_trace.file)
            return; // the request goes on without a trace
        CURL* curl = m_owner.m_curl;
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(&DebugCallback));
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, static_cast<void*>(&m_trace));
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }

    EasyCurl& m_owner;
    tk::UniqueFile m_out;
    UniqueSlist m_headers;
    TraceContext m_trace;
};

EasyCurl::EasyCurl(const wxString& userAgent) : m_userAgent(userAgent)
{
    // libcurl counts global initialisations; the destructor makes the matching clean-up.
    curl_global_init(CURL_GLOBAL_ALL);
    m_curl = curl_easy_init();
    if (!m_curl)
        wxLogError("Failed to initialise CURL!");
}

EasyCurl::~EasyCurl()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    curl_global_cleanup();
}

void EasyCurl::SetTraceFile(const wxString& path)
{
    m_traceFile.clear();
    if (path.empty())
        return;
    wxFileName name(path);
    if (!name.IsOk() || name.GetFullName().empty())
        return;
    const wxString folder = name.GetPath();
    if (folder.empty() || !wxDirExists(folder) || !wxIsWritable(folder))
        return;
    m_traceFile = path;
    ::unlink(path.utf8_string().c_str());
}

int EasyCurl::GetResponseCode() const
{
    if (!m_curl)
        return 0;
    long code = 0;
    if (curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return 0;
    return static_cast<int>(code);
}

int EasyCurl::GetToFile(const wxString& url, const wxString& outFile, wxArrayString headers, AuthKind kind,
                        std::string credential)
{
    return SendToFile(url, nullptr, outFile, std::move(headers), kind, std::move(credential));
}

int EasyCurl::SendToFile(const wxString& url, const std::string* body, const wxString& outFile,
                         wxArrayString headers, AuthKind kind, std::string credential)
{
    tk::WipeOnExit<std::string> wipeCredential(credential);
    if (!m_curl)
        return body ? -1 : -2; // as PostToFile and GetToFile say

    // The header lines may end up carrying the bearer token: wipe the local copies too.
    struct WipeLines {
        wxArrayString& lines;
        ~WipeLines()
        {
            for (wxString& l : lines)
                tk::WipeString(l);
        }
    } wipeHeaders{headers};

    Transfer t(*this);
    CURLcode rc = t.Common(url);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "");
    if (rc == CURLE_OK)
        rc =
            curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&WriteToStream));
    if (rc != CURLE_OK)
        return rc;
    if (!t.OpenOutput(outFile))
        return -1;
    rc = curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, static_cast<void*>(t.Output()));
    // libcurl keeps a pointer to the body (it does not copy it): `body` outlives the transfer.
    if (rc == CURLE_OK && body)
        rc = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body->c_str());
    if (rc == CURLE_OK && body)
        rc = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    if (rc != CURLE_OK)
        return rc;
    if (kind == AuthBearer && !credential.empty()) {
        t.MaskInTrace(credential);
        headers.Add("Authorization: Bearer " + wxString::FromUTF8(credential));
    }
    rc = t.SetHeaders(headers);
    if (rc == CURLE_OK && kind == AuthBasic && !credential.empty())
        rc = t.SetBasic(credential);
    if (rc != CURLE_OK)
        return rc;
    return t.Finish(curl_easy_perform(m_curl));
}

int EasyCurl::GetToFileAccept(const wxString& url, const wxString& outFile, const wxString& acceptType)
{
    if (!m_curl)
        return -2;
    wxArrayString headers;
    if (!acceptType.empty())
        headers.Add("Accept: " + acceptType);
    return GetToFile(url, outFile, headers, AuthNone, std::string());
}

int EasyCurl::PostToFile(const wxString& url, wxString body, const wxString& outFile, wxArrayString headers,
                         std::string userpwd)
{
    tk::WipeOnExit<wxString> wipeBody(body);
    // The form holds codes and tokens: its bytes are wiped after the transfer too.
    std::string utf8Body = body.utf8_string();
    tk::WipeOnExit<std::string> wipeUtf8Body(utf8Body);
    const AuthKind kind = userpwd.empty() ? AuthNone : AuthBasic;
    return SendToFile(url, &utf8Body, outFile, std::move(headers), kind, std::move(userpwd));
}

namespace {

struct MimeDeleter {
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};

} // namespace

int EasyCurl::PostBodyToFile(const wxString& url, const std::string& body, const wxString& contentType,
                             const wxString& outFile, wxArrayString headers, AuthKind kind,
                             std::string credential)
{
    headers.Add("Content-Type: " + contentType);
    return SendToFile(url, &body, outFile, std::move(headers), kind, std::move(credential));
}

int EasyCurl::PostFormToFile(const wxString& url, const std::vector<FormPart>& parts, const wxString& outFile,
                             wxArrayString headers, AuthKind kind, std::string credential)
{
    tk::WipeOnExit<std::string> wipeCredential(credential);
    if (!m_curl)
        return -1;
    Transfer t(*this);
    CURLcode rc = t.Common(url);
    if (rc == CURLE_OK)
        rc =
            curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&WriteToStream));
    if (rc != CURLE_OK)
        return rc;
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(m_curl));
    if (!mime)
        return CURLE_OUT_OF_MEMORY;
    for (const FormPart& part : parts) {
        curl_mimepart* p = curl_mime_addpart(mime.get());
        if (!p)
            return CURLE_OUT_OF_MEMORY;
        rc = curl_mime_name(p, part.name.c_str());
        if (rc == CURLE_OK && !part.filePath.empty())
            rc = curl_mime_filedata(p, part.filePath.c_str());
        else if (rc == CURLE_OK)
            rc = curl_mime_data(p, part.data.data(), part.data.size());
        // filedata sets the file's own name; the part carries the name asked for (or none).
        if (rc == CURLE_OK)
            rc = curl_mime_filename(p, part.fileName.empty() ? nullptr : part.fileName.c_str());
        if (rc == CURLE_OK && !part.contentType.empty())
            rc = curl_mime_type(p, part.contentType.c_str());
        if (rc != CURLE_OK)
            return rc;
    }
    if (!t.OpenOutput(outFile))
        return -1;
    rc = curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, static_cast<void*>(t.Output()));
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, mime.get());
    if (rc != CURLE_OK)
        return rc;
    if (kind == AuthBearer && !credential.empty()) {
        t.MaskInTrace(credential);
        headers.Add("Authorization: Bearer " + wxString::FromUTF8(credential));
    }
    rc = t.SetHeaders(headers);
    for (wxString& l : headers)
        tk::WipeString(l);
    if (rc == CURLE_OK && kind == AuthBasic && !credential.empty())
        rc = t.SetBasic(credential);
    if (rc != CURLE_OK)
        return rc;
    const int result = t.Finish(curl_easy_perform(m_curl));
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    return result;
}

int EasyCurl::Download(const wxString& url, std::FILE* out, const wxArrayString& headers, long long maxBytes,
                       const std::function<bool(long long)>& keepGoing)
{
    if (!m_curl)
        return -2;
    Transfer t(*this);
    DownloadSink sink;
    sink.out = out;
    sink.maxBytes = maxBytes < 0 ? 0 : maxBytes;
    sink.keepGoing = keepGoing ? &keepGoing : nullptr;
    CURLcode rc = t.Common(url);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&WriteCapped));
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (rc == CURLE_OK && sink.keepGoing) {
        rc = curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION,
                              static_cast<curl_xferinfo_callback>(&DownloadProgress));
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, static_cast<void*>(&sink));
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (rc == CURLE_OK)
        rc = t.SetHeaders(headers);
    if (rc != CURLE_OK)
        return rc;
    return curl_easy_perform(m_curl);
}

int EasyCurl::GetToString(const wxString& url, wxString& body)
{
    if (!m_curl)
        return -1;

    Transfer t(*this);
    std::string bytes;
    CURLcode rc = t.Common(url);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION,
                              static_cast<curl_write_callback>(&AppendToString));
    body.clear();
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, static_cast<void*>(&bytes));
    if (rc == CURLE_OK)
        rc = curl_easy_perform(m_curl);
    // Decoded as a whole, so that a character split between two pieces of the answer survives.
    // A body the C library's character set cannot decode is taken one character per byte rather
    // than lost.
    body = wxString(bytes.data(), wxConvLibc, bytes.size());
    if (body.empty() && !bytes.empty())
        body = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return rc;
}

wxString URLEncode(const wxString& text, bool keepAmpersand)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::string utf8 = text.utf8_string();
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        if ((c >= 0x41 && c <= 0x7E) || (keepAmpersand && c == '&')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return wxString::FromAscii(out.c_str());
}
