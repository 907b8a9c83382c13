/*
 * Talks OAuth 2 for one client id and secret. The constructor prepares the private data folder and
 * fetches the discovery document, whose endpoints every later token call uses. Tokens come from an
 * authorisation code or from the caller, and API calls refresh an expired access token first.
 * Every request writes its answer to the same response.txt and its curl trace to curlog.txt, so
 * each answer must be read before the next call. Results are 0 for success, -1 for a refused
 * request or expired tokens, -2 for missing data or a bad answer, and otherwise the HTTP layer's
 * code.
 */
#include "QBCommon/QBOAuth2.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "Common/ServiceSettings.h"
#include "Common/JSONValue.h"
#include "QBCommon/UserPrompts.h"

namespace {

const char kUserAgent[] = "Mozilla/5.0";
const char kScope[] = "com.intuit.quickbooks.accounting";

// A date a year back makes every expiry test against now fail, which marks the tokens as unusable.
wxDateTime AYearAgo()
{
    return wxDateTime::Now() - wxDateSpan::Year();
}

wxArrayString TokenRequestHeaders()
{
    wxArrayString lines;
    lines.Add("Accept: application/json");
    lines.Add("Content-Type: application/x-www-form-urlencoded");
    return lines;
}

// Loads a JSON answer; true only when it is a JSON object.
bool LoadJSONObject(const wxString& path, wxJSONValue& root)
{
    if (!wxJSONFile::LoadFromFile(wxFileName(path), root))
        return false;
    return root.IsValid() && !root.IsNull() && root.IsObject();
}

// Appends a secret without leaving an unwiped copy behind.
void AppendSecret(wxString& out, const tk::SecretString& secret)
{
    wxString decoded = wxString::FromUTF8(secret.Reveal());
    out.reserve(out.length() + decoded.length());
    out << decoded;
    tk::WipeString(decoded);
}

std::string MemberUTF8(const wxJSONValue& root, const char* name)
{
    return root[name].AsString().utf8_string();
}

} // namespace

QBOAuth2::Options QBOAuth2::Options::FromSettings(const tk::ServiceSettings& settings,
                                                  tk::UserPrompts* prompts)
{
    Options o;
    o.discoveryUrl = settings.discoveryUrl;
    o.apiBaseUrl = settings.AccountingApiBase();
    o.prompts = prompts;
    return o;
}

// With no tokens, refreshAccessToken and the API calls return -2 until retrieveBearerTokens
// succeeds.
QBOAuth2::QBOAuth2(const Options& options, std::string clientId, std::string clientSecret)
    : m_options(options), m_refreshTokenExpiry(AYearAgo()), m_clientId(std::move(clientId)),
      m_clientSecret(std::move(clientSecret)), m_accessTokenExpiry(m_refreshTokenExpiry), m_http(kUserAgent)
{
    Init();
}

// The given access token counts as expired, so the first API call refreshes it with the refresh
// token before using it.
QBOAuth2::QBOAuth2(const Options& options, std::string clientId, std::string clientSecret,
                   std::string refreshToken, std::string accessToken, const wxDateTime& refreshTokenExpiry)
    : m_options(options), m_refreshToken(std::move(refreshToken)), m_accessToken(std::move(accessToken)),
      m_refreshTokenExpiry(refreshTokenExpiry), m_clientId(std::move(clientId)),
      m_clientSecret(std::move(clientSecret)), m_accessTokenExpiry(AYearAgo()), m_http(kUserAgent)
{
    Init();
}

// The secrets are SecretString members, which wipe themselves.
QBOAuth2::~QBOAuth2() = default;

void QBOAuth2::Init()
{
    // An empty dataFolder option selects the per-user data folder.
    m_dataFolder = m_options.dataFolder.empty() ? tk::UserDataDir() : m_options.dataFolder;
    // Private to the user: the folder receives token answers and traces.
    if (!wxFileName::DirExists(m_dataFolder))
        tk::EnsurePrivateDir(m_dataFolder);
    m_responseFile = wxFileName(m_dataFolder, "response.txt").GetFullPath();
    m_traceFile = wxFileName(m_dataFolder, "curlog.txt").GetFullPath();
    m_http.SetLimits(m_options.limits);
    m_http.SetTraceFile(m_traceFile);
    // Discovery runs during construction. If it fails, the endpoints stay empty and both
    // refreshAccessToken and revokeTokens return -2.
    callDiscoveryAPI();
}

void QBOAuth2::Status(const wxString& text) const
{
    if (m_options.prompts)
        m_options.prompts->ShowStatus(text);
    else
        wxLogGeneric(wxLOG_Status, "%s", text);
}

// Both tokens are cleared and both expiries backdated, which is the same state the token-less
// constructor starts in.
void QBOAuth2::DiscardTokens()
{
    m_accessToken.Wipe();
    m_refreshToken.Wipe();
    m_refreshTokenExpiry = AYearAgo();
    m_accessTokenExpiry = m_refreshTokenExpiry;
}

// Posts the form with the client's Basic credential, then wipes both the form and the credential,
// so the caller's `body` is wiped on return.
int QBOAuth2::PostTokenForm(const std::string& endpoint, wxString& body)
{
    std::string credential = BasicCredential();
    const int result = m_http.PostToFile(wxString::FromUTF8(endpoint), body, m_responseFile,
                                         TokenRequestHeaders(), credential);
    tk::WipeString(body);
    tk::WipeString(credential);
    return result;
}

std::string QBOAuth2::BasicCredential() const
{
    // Built in place, so no unwiped temporary holds the secret.
    std::string credential;
    // Reserving the exact size first keeps append from reallocating and leaving partial copies of
    // the secret in freed memory.
    credential.reserve(m_clientId.size() + 1 + m_clientSecret.size());
    credential.append(m_clientId.Reveal()).append(1, ':').append(m_clientSecret.Reveal());
    return credential;
}

void QBOAuth2::callDiscoveryAPI()
{
    if (!hasHttpHandle())
        return;
    wxLogDebug("Discovery URL:\n%s\n", m_options.discoveryUrl);
    const int result = m_http.GetToFileAccept(m_options.discoveryUrl, m_responseFile, "application/json");
    const int status = m_http.GetResponseCode();
    ComLog log;
    if (result == 0 && status == 200) {
        wxJSONValue root;
        if (!LoadJSONObject(m_responseFile, root)) {
            log.LogError("DiscoveryInfo: Invalid JSON format.");
            return;
        }
        m_discovery.issuer = MemberUTF8(root, "issuer");
        m_discovery.authorizationEndpoint = MemberUTF8(root, "authorization_endpoint");
        m_discovery.tokenEndpoint = MemberUTF8(root, "token_endpoint");
        m_discovery.userinfoEndpoint = MemberUTF8(root, "userinfo_endpoint");
        m_discovery.revocationEndpoint = MemberUTF8(root, "revocation_endpoint");
        m_discovery.jwksUri = MemberUTF8(root, "jwks_uri");
        return;
    }

    Status("Network Error!");
    wxString cause;
    // A transport success with a status other than 200, or a negative result, is reported by its
    // HTTP status. A positive result is a curl error code, and its text is used instead.
    if (result <= 0)
        cause.Printf("HTTP Response: %i", status);
    else
        cause = curl_easy_strerror(static_cast<CURLcode>(result));
    log.LogError("Discovery File Network Error: " + cause + "\n" + m_options.discoveryUrl);
    // The curl trace is copied into the log only when the transport itself failed.
    if (result != 0)
        log.LogFromTextFile(m_traceFile);
}

std::string QBOAuth2::prepareAuthURL(const wxString& redirect, const wxString& state)
{
    wxLogDebug("Prepare URL:\n%s\n", redirect);
    if (redirect.empty() || state.empty()) {
        ComLog().LogError("PrepareURL invalid request.");
        return std::string();
    }
    wxString url = wxString::FromUTF8(m_discovery.authorizationEndpoint);
    url << "?client_id=";
    AppendSecret(url, m_clientId);
    url << "&response_type=code&scope=" << URLEncode(kScope, false)
        << "&redirect_uri=" << URLEncode(redirect, false) << "&state=" << state;
    // The URL is narrowed in the C library's encoding; if that yields nothing for a non-empty URL,
    // UTF-8 is used instead.
    std::string narrow(url.mb_str(wxConvLibc));
    if (narrow.empty() && !url.empty())
        narrow = url.utf8_string();
    tk::WipeString(url);
    return narrow;
}

int QBOAuth2::retrieveBearerTokens(const wxString& code, const wxString& redirect)
{
    ComLog log;
    log.LogMessage("Retrieve Bearer Tokens.");
    if (!hasHttpHandle())
        return -2;

    wxString body;
    // URL encoding turns one byte into at most three characters (%XX), so this reserve covers the
    // encoded redirect and the fixed text.
    body.reserve(64 + code.length() + 3 * redirect.length());
    body << "grant_type=authorization_code&code=" << code << "&redirect_uri=" << URLEncode(redirect, false);
    int result = PostTokenForm(m_discovery.tokenEndpoint, body);
    const int status = m_http.GetResponseCode();
    // A 200 whose body is not a JSON object still fails, with -2.
    if (result == 0 && status == 200)
        return TokenResponse() ? 0 : -2;

    wxString text = "Retrieve Bearer Tokens Error.";
    // An HTTP status other than 200 becomes -1, while transport failures keep their own code.
    if (result == 0) {
        text << wxString::Format("\nHTTP Response: %i", status);
        result = -1;
    }
    log.LogError(text);
    log.LogFromTextFile(m_traceFile);
    return result;
}

bool QBOAuth2::TokenResponse()
{
    // Both expiries are set to now before parsing, so a failed answer leaves the tokens expired.
    // On success, expires_in 3600, for example, puts the access expiry one hour from now.
    const wxDateTime now = wxDateTime::Now();
    m_refreshTokenExpiry = now;
    m_accessTokenExpiry = now;

    wxJSONValue root;
    const bool ok = LoadJSONObject(m_responseFile, root);
    // The answer holds both tokens: it does not stay on disk once read.
    RemoveTokenAnswer();
    if (!ok) {
        ComLog().LogError("TokenResponse: Invalid JSON format.");
        return false;
    }
    // Tokens are replaced only once the answer has loaded as an object; otherwise the old tokens
    // stay but with expiries of now.
    m_refreshToken.Assign(MemberUTF8(root, "refresh_token"));
    m_accessToken.Assign(MemberUTF8(root, "access_token"));
    const int refreshSeconds = root["x_refresh_token_expires_in"].AsInt();
    const int accessSeconds = root["expires_in"].AsInt();
    m_refreshTokenExpiry += wxTimeSpan::Seconds(refreshSeconds);
    m_accessTokenExpiry += wxTimeSpan::Seconds(accessSeconds);
    return true;
}

void QBOAuth2::RemoveTokenAnswer()
{
    const std::string path = m_responseFile.utf8_string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Overwrite before unlinking, so the tokens do not linger in the freed blocks.
        if (tk::UniqueFile f{tk::OpenPrivateFile(m_responseFile, "r+b")}) {
            // Writing one space for each byte of the old size covers the whole answer, and fsync
            // pushes the overwrite to disk before the unlink.
            for (off_t i = 0; i < st.st_size; ++i)
                std::fputc(' ', f.get());
            std::fflush(f.get());
            ::fsync(::fileno(f.get()));
        }
    }
    ::unlink(path.c_str());
}

int QBOAuth2::refreshAccessToken()
{
    if (m_refreshToken.empty() || m_discovery.tokenEndpoint.empty() || m_clientId.empty() ||
        m_clientSecret.empty())
        return -2;
    // A refresh token expiring exactly now already counts as expired and gives -1 without any
    // request.
    if (!(m_refreshTokenExpiry > wxDateTime::Now()))
        return -1;
    ComLog log;
    log.LogMessage("Refresh Tokens.");
    wxLogDebug("Refresh Tokens.");
    if (!hasHttpHandle())
        return -2;

    wxString body = "grant_type=refresh_token&refresh_token=";
    AppendSecret(body, m_refreshToken);
    int result = PostTokenForm(m_discovery.tokenEndpoint, body);
    const int status = m_http.GetResponseCode();
    if (result == 0 && status == 200)
        return TokenResponse() ? 0 : -2;

    wxString text = "Refresh Tokens Error.";
    // An HTTP refusal discards both tokens, so later calls return -2 until a new authorisation. A
    // transport failure keeps the tokens for another try.
    if (result == 0) {
        text << wxString::Format("\nHTTP Response: %i", status);
        DiscardTokens();
        result = -1;
    }
    // Refresh failures go to LogMessage, whereas the other token calls use LogError.
    log.LogMessage(text);
    log.LogFromTextFile(m_traceFile);
    return result;
}

int QBOAuth2::revokeTokens()
{
    if (m_refreshToken.empty() || m_discovery.revocationEndpoint.empty() || m_clientId.empty() ||
        m_clientSecret.empty())
        return -2;
    ComLog log;
    log.LogMessage("Revoke Tokens.");
    wxLogDebug("Revoke Tokens.");
    if (!hasHttpHandle())
        return -2;

    wxString body = "token=";
    AppendSecret(body, m_refreshToken);
    int result = PostTokenForm(m_discovery.revocationEndpoint, body);
    const int status = m_http.GetResponseCode();
    // Only a 200 discards the tokens; any failure leaves them in place.
    if (result == 0 && status == 200) {
        DiscardTokens();
        return 0;
    }

    wxString text = "Revoke Tokens Error.";
    if (result == 0) {
        text << wxString::Format("\nHTTP Response: %i", status);
        result = -1;
    }
    log.LogError(text);
    log.LogFromTextFile(m_traceFile);
    return result;
}

int QBOAuth2::callAccountingAPI(const wxString& path, const wxString& accept)
{
    wxArrayString headers;
    // An empty `accept` sends no Accept header at all.
    if (!accept.empty())
        headers.Add("Accept: " + accept);
    return callAccountingAPI(path, headers);
}

int QBOAuth2::PrepareApiCall(const wxString& path)
{
    // Reset first, so a call that stops before any request reports status 0.
    m_lastHttpStatus = 0;
    if (path.empty() || m_options.apiBaseUrl.empty() || m_accessToken.empty() || m_refreshToken.empty())
        return -2;
    // An access token expiring now or earlier is refreshed first, and any refresh result other
    // than 0 becomes this call's result.
    if (!(m_accessTokenExpiry > wxDateTime::Now())) {
        const int refreshed = refreshAccessToken();
        if (refreshed != 0)
            return refreshed;
    }
    return hasHttpHandle() ? 0 : -2;
}

int QBOAuth2::callAccountingAPI(const wxString& path, const wxArrayString& headers)
{
    if (const int prepared = PrepareApiCall(path); prepared != 0)
        return prepared;
    const int result = m_http.GetToFile(m_options.apiBaseUrl + path, m_responseFile, headers,
                                        EasyCurl::AuthBearer, m_accessToken.Reveal());
    // The status is recorded after every request, whatever the transport result was.
    m_lastHttpStatus = m_http.GetResponseCode();
    if (result != 0)
        ComLog().LogFromTextFile(m_traceFile);
    return result;
}

int QBOAuth2::postAccountingAPI(const wxString& path, const std::string& body, const wxString& accept)
{
    if (const int prepared = PrepareApiCall(path); prepared != 0)
        return prepared;
    wxArrayString headers;
    if (!accept.empty())
        headers.Add("Accept: " + accept);
    const int result =
        m_http.PostBodyToFile(m_options.apiBaseUrl + path, body, "application/json", m_responseFile, headers,
                              EasyCurl::AuthBearer, m_accessToken.Reveal());
    m_lastHttpStatus = m_http.GetResponseCode();
    if (result != 0)
        ComLog().LogFromTextFile(m_traceFile);
    return result;
}

int QBOAuth2::postFormAccountingAPI(const wxString& path, const std::vector<EasyCurl::FormPart>& parts)
{
    if (const int prepared = PrepareApiCall(path); prepared != 0)
        return prepared;
    wxArrayString headers;
    // Multipart posts always ask for a JSON answer.
    headers.Add("Accept: application/json");
    const int result = m_http.PostFormToFile(m_options.apiBaseUrl + path, parts, m_responseFile, headers,
                                             EasyCurl::AuthBearer, m_accessToken.Reveal());
    m_lastHttpStatus = m_http.GetResponseCode();
    if (result != 0)
        ComLog().LogFromTextFile(m_traceFile);
    return result;
}
