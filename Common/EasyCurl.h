#pragma once
// EasyCurl: the program's only HTTP client. One object wraps one libcurl easy handle and makes
// blocking requests with it; consecutive requests to the same host reuse the open connection.
//
// Result codes of the request operations:
//    0   the transfer completed (any HTTP status: read it with GetResponseCode)
//   >0   the libcurl error code (CURLcode) of a failed transfer; curl_easy_strerror gives its text.
//        GetToFile/PostToFile: CURLE_WRITE_ERROR also when the answer could not be stored in the
//        output file exactly (written, flushed and cut where it ends)
//   -1   GetToFile/PostToFile: the output file cannot be created (nothing is sent);
//        PostToFile/GetToString: there is no libcurl handle
//   -2   GetToFile/GetToFileAccept: there is no libcurl handle
//
// Response bodies written to a file are stored byte for byte as received (after content decoding);
// output and trace files are created readable by the user only (0600).
//
// An object is not thread-safe: one thread at a time may use it. Distinct objects may be used on
// distinct threads at the same time.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <wx/arrstr.h>
#include <wx/string.h>

class EasyCurl {
public:
    enum AuthKind {
        AuthNone = 0,   ///< no credential
        AuthBasic = 1,  ///< credential is "user:password" for HTTP Basic authentication
        AuthBearer = 2, ///< credential is an OAuth access token, sent as a bearer token
    };

    /// Guards against a stalled server: a connection that cannot be made within
    /// `connectTimeoutSeconds`, or a transfer that moves less than one byte a second for
    /// `lowSpeedSeconds`, ends with CURLE_OPERATION_TIMEDOUT. Long but moving downloads are left alone.
    struct Limits {
        long connectTimeoutSeconds = 30;
        long lowSpeedSeconds = 60;
    };

    /// Holds libcurl's global state while it lives. Made on the main thread before several
    /// threads create EasyCurl objects, so that none of them sets that state up or tears it down
    /// while another uses it (libcurl's global initialisation is not thread-safe in every build).
    struct GlobalScope {
        GlobalScope() { curl_global_init(CURL_GLOBAL_ALL); }
        ~GlobalScope() { curl_global_cleanup(); }
        GlobalScope(const GlobalScope&) = delete;
        GlobalScope& operator=(const GlobalScope&) = delete;
    };

    /// Creates the libcurl handle. If that fails, "Failed to initialise CURL!" is reported through
    /// wxLogError and every request returns its no-handle code.
    explicit EasyCurl(const wxString& userAgent);
    ~EasyCurl();
    EasyCurl(const EasyCurl&) = delete;
    EasyCurl& operator=(const EasyCurl&) = delete;

    /// Every later request writes libcurl's verbose trace (informational text and the header lines
    /// sent and received, never bodies) into `path`, replacing the trace of the previous request.
    /// The credential of every "Authorization:" header, and any credential handed to the request,
    /// is written as asterisks. An empty path, or one whose folder does not exist or is not
    /// writable, switches tracing off. An existing file of that name is deleted.
    void SetTraceFile(const wxString& path);
    const wxString& GetTraceFile() const { return m_traceFile; }

    void SetLimits(const Limits& limits) { m_limits = limits; }
    const Limits& GetLimits() const { return m_limits; }

    /// GET `url` into `outFile` (replaced). `headers` are complete header lines without line ends.
    /// With AuthBearer and a non-empty credential, "Authorization: Bearer <credential>" is added;
    /// with AuthBasic, the credential "user:password" is sent with Basic authentication.
    /// The operation's copy of the credential is wiped before it returns.
    int GetToFile(const wxString& url, const wxString& outFile, wxArrayString headers, AuthKind kind,
                  std::string credential);

    /// GET with one "Accept: <acceptType>" line (none when `acceptType` is empty).
    int GetToFileAccept(const wxString& url, const wxString& outFile, const wxString& acceptType);

    /// POST the form `body` (sent as UTF-8) to `url`, response into `outFile` (replaced).
    /// `userpwd` ("user:password", may be empty) is sent with Basic authentication.
    /// The operation's copies of the body and the credential are wiped before it returns.
    int PostToFile(const wxString& url, wxString body, const wxString& outFile, wxArrayString headers,
                   std::string userpwd);

    /// POST `body` (sent byte for byte, with "Content-Type: <contentType>") to `url`, response into
    /// `outFile` (replaced). `headers` and the credential as for GetToFile. Result codes as for
    /// PostToFile. The operation's copy of the credential is wiped before it returns.
    int PostBodyToFile(const wxString& url, const std::string& body, const wxString& contentType,
                       const wxString& outFile, wxArrayString headers, AuthKind kind, std::string credential);

    /// One part of a multipart/form-data body: `data` as it is, or the file at `filePath` (read
    /// while the request is sent) when that is not empty. `fileName` (may be empty) is the part's
    /// filename parameter.
    struct FormPart {
        std::string name;
        std::string contentType;
        std::string data;
        std::string filePath;
        std::string fileName;
    };
    /// POST the parts as multipart/form-data to `url`, response into `outFile` (replaced). Headers,
    /// credential and result codes as for PostBodyToFile; CURLE_READ_ERROR when a part's file cannot
    /// be read.
    int PostFormToFile(const wxString& url, const std::vector<FormPart>& parts, const wxString& outFile,
                       wxArrayString headers, AuthKind kind, std::string credential);

    /// Stream-downloads `url` (http or https only; redirects are not followed) into `out`, which
    /// stays open, with the given header lines and no credential. The body is written as it
    /// arrives, never held whole. `maxBytes` (>= 0) caps the body: one byte more ends the
    /// transfer with CURLE_WRITE_ERROR. `keepGoing` (may be empty) is called while the transfer
    /// runs, with the bytes received so far; false ends it with CURLE_ABORTED_BY_CALLBACK. A
    /// failed write to `out` ends it with CURLE_WRITE_ERROR. Returns 0 when the transfer
    /// completed (any HTTP status: an error page's body is in `out` too) or the libcurl code.
    int Download(const wxString& url, std::FILE* out, const wxArrayString& headers, long long maxBytes,
                 const std::function<bool(long long received)>& keepGoing);

    /// GET `url` and return its body, decoded from the C library's character set, in `body`.
    int GetToString(const wxString& url, wxString& body);

    /// The libcurl handle (null if creation failed), for curl_easy_getinfo after a request.
    CURL* GetHandle() const { return m_curl; }
    /// HTTP status of the latest request; 0 if no answer came or there is no handle.
    int GetResponseCode() const;

private:
    class Transfer;
    /// GetToFile, or with `body` a POST of it.
    int SendToFile(const wxString& url, const std::string* body, const wxString& outFile,
                   wxArrayString headers, AuthKind kind, std::string credential);

    wxString m_userAgent;
    CURL* m_curl = nullptr;
    wxString m_traceFile;
    Limits m_limits;
};

/// Percent-encodes `text` (taken as UTF-8) for a URL query or a form value: bytes 0x41 to 0x7E are
/// kept, the ampersand is kept when `keepAmpersand` is true, and every other byte (digits included)
/// becomes "%" followed by two upper-case hexadecimal digits.
wxString URLEncode(const wxString& text, bool keepAmpersand);
