#pragma once
// QBOAuth2: the OAuth 2.0 client for Intuit's services. It reads the OpenID Connect discovery
// document, builds the authorisation URL, exchanges an authorisation code for tokens, refreshes
// and revokes them, and makes every bearer-authorised GET of the Accounting API, refreshing the
// access token first when it has expired. All traffic goes through the one EasyCurl it owns, so
// consecutive requests reuse the connection.
//
// Files, in the per-user data folder (created 0700): "response.txt" holds the body of the latest
// answer (replaced by every request; a token answer is removed as soon as it has been read, so no
// token stays on disk); "curlog.txt" holds the masked trace of the latest request. Both are 0600.
//
// Result codes: 0 success; >0 the libcurl error code of a failed transfer; -1 an HTTP status other
// than 200 (or, for refreshAccessToken, an expired refresh token); -2 a failed precondition (a
// needed endpoint, token or credential is empty, there is no HTTP handle, or a 200 answer cannot be
// read).
//
// Secrets (client id and secret, both tokens) are overwritten with spaces whenever they are
// discarded and when the object goes. No secret is ever written to the log or the trace.
//
// One thread at a time may use an object (the GUI thread while connecting, the backup worker
// during a backup).

#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

#include "Common/EasyCurl.h"
#include "Common/SecretString.h"

namespace tk {
class UserPrompts;
struct ServiceSettings;
} // namespace tk

class QBOAuth2 {
public:
    /// Where the services are, and how status texts reach the user.
    struct Options {
        /// The OpenID Connect discovery document.
        wxString discoveryUrl;
        /// Base of Accounting API requests, ending in "/v3/company/"; request paths are appended.
        wxString apiBaseUrl;
        /// Connect timeout and stall limit of every transfer.
        EasyCurl::Limits limits;
        /// Receives the status texts ("Network Error!"); not owned, may be null, in which case
        /// they go to the wx log at status level.
        tk::UserPrompts* prompts = nullptr;
        /// The private folder of the answer file and the transfer trace; empty: tk::UserDataDir().
        /// Connections that run at the same time each need their own.
        wxString dataFolder;

        /// The discovery document and API base of `settings`.
        static Options FromSettings(const tk::ServiceSettings& settings, tk::UserPrompts* prompts = nullptr);
    };

    /// The endpoints read from the discovery document; empty until it has been read.
    struct DiscoveryInfo {
        std::string issuer;
        std::string authorizationEndpoint;
        std::string tokenEndpoint;
        std::string userinfoEndpoint;
        std::string revocationEndpoint;
        std::string jwksUri;
    };

    /// For a new authorisation: no tokens; both expiries a year in the past. Reads the discovery
    /// document.
    QBOAuth2(const Options& options, std::string clientId, std::string clientSecret);

    /// For stored tokens. The access token counts as expired, so its first use refreshes it.
    /// Reads the discovery document.
    QBOAuth2(const Options& options, std::string clientId, std::string clientSecret, std::string refreshToken,
             std::string accessToken, const wxDateTime& refreshTokenExpiry);

    ~QBOAuth2();
    QBOAuth2(const QBOAuth2&) = delete;
    QBOAuth2& operator=(const QBOAuth2&) = delete;

    /// Reads the discovery document into DiscoveryInfo. On failure posts "Network Error!" and
    /// logs the cause; the endpoints stay empty, so later operations fail their preconditions.
    void callDiscoveryAPI();

    /// The URL the user opens in the browser; empty (and "PrepareURL invalid request." logged as
    /// an error) when `redirect` or `state` is empty.
    std::string prepareAuthURL(const wxString& redirect, const wxString& state);

    /// Exchanges the authorisation `code` for a token set.
    int retrieveBearerTokens(const wxString& code, const wxString& redirect);

    /// Reads the token answer in the response file: both tokens and both expiries (counted from
    /// now). True when the answer is a JSON object. The answer is removed from disk afterwards.
    bool TokenResponse();

    /// Exchanges the refresh token for a new token set. -1 without any request when the refresh
    /// token has expired; -1 with both tokens discarded when the server refuses.
    int refreshAccessToken();

    /// Revokes the tokens at the server; on success both are discarded.
    int revokeTokens();

    /// GET apiBaseUrl + `path` with the access token, refreshed first if it has expired; the body
    /// lands in the response file and the status in getLastHttpStatus(). `accept` empty: no
    /// "Accept:" line.
    int callAccountingAPI(const wxString& path, const wxString& accept);
    /// The same with complete header lines of its own (without line ends); a line "Name:" with
    /// nothing after the colon keeps libcurl from sending a header of that name at all.
    int callAccountingAPI(const wxString& path, const wxArrayString& headers);
    /// POST of a JSON `body` to apiBaseUrl + `path`, answered in the form `accept` asks for (empty:
    /// no "Accept:" line, XML), otherwise as callAccountingAPI.
    int postAccountingAPI(const wxString& path, const std::string& body,
                          const wxString& accept = "application/json");
    /// POST of multipart/form-data `parts` to apiBaseUrl + `path`, otherwise as callAccountingAPI.
    int postFormAccountingAPI(const wxString& path, const std::vector<EasyCurl::FormPart>& parts);

    // Accessors. The tokens are returned as copies: the caller wipes them (tk::WipeString).
    std::string getAccessToken() const { return m_accessToken.Reveal(); }
    std::string getRefreshToken() const { return m_refreshToken.Reveal(); }
    wxDateTime getRefreshTokenExpiry() const { return m_refreshTokenExpiry; }
    wxDateTime getAccessTokenExpiry() const { return m_accessTokenExpiry; }
    /// HTTP status of the latest callAccountingAPI; 0 before it and when no answer came.
    int getLastHttpStatus() const { return m_lastHttpStatus; }
    const wxString& getResponseFile() const { return m_responseFile; }
    const wxString& getTraceFile() const { return m_traceFile; }
    const wxString& getApiBaseUrl() const { return m_options.apiBaseUrl; }
    const DiscoveryInfo& getDiscoveryInfo() const { return m_discovery; }
    /// False when libcurl could not be initialised.
    bool hasHttpHandle() const { return m_http.GetHandle() != nullptr; }

private:
    void Init();
    void Status(const wxString& text) const;
    void DiscardTokens();
    std::string BasicCredential() const;
    /// Posts a form to one of the OAuth endpoints with the client's Basic credential, into the
    /// response file. Wipes `body` and the credential afterwards. Returns PostToFile's result.
    int PostTokenForm(const std::string& endpoint, wxString& body);
    /// Before an Accounting API request: clears the status, refreshes an expired access token.
    /// 0 when the request can be sent, else the failure (as callAccountingAPI returns it).
    int PrepareApiCall(const wxString& path);
    void RemoveTokenAnswer();

    Options m_options;
    tk::SecretString m_refreshToken;
    tk::SecretString m_accessToken;
    wxDateTime m_refreshTokenExpiry;
    int m_lastHttpStatus = 0;
    tk::SecretString m_clientId;
    tk::SecretString m_clientSecret;
    wxDateTime m_accessTokenExpiry;
    wxString m_dataFolder;
    wxString m_responseFile;
    wxString m_traceFile;
    EasyCurl m_http;
    DiscoveryInfo m_discovery;
};
