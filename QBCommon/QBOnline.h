#pragma once
// QBOnline: the connection to one QuickBooks Online company.
//
// It owns the OAuth client of the connection (QBOAuth2, created per connection attempt), keeps a
// copy of the company's token set, saves that set in the access file, makes the Accounting API
// requests and classifies their answers, which always land in the one response file
// ("response.txt" in the per-user data folder).
//
// Threads: the object has no lock. The GUI thread uses it while connecting, disconnecting and
// de-authorising; the backup worker uses the request functions (GetCompanyInfo, GetQueryToFile,
// throttled) only while a backup runs, when nothing else can touch the object.
//
// Reporting:
// - Status texts (for example "Connecting...", or an empty text that clears the status): on the
//   main thread they go to UserPrompts::ShowStatus when prompts are set; otherwise (no prompts,
//   or the backup worker's thread) they are posted at wxLOG_Status level to the wx log, whose
//   GUI target shows them in the status bar from the main thread.
// - Log lines go through ComLog: LogMessage only records, LogError records and shows the text.
// - Questions to the user (company choice, browser notice, code entry, name change) go through
//   the tk::UserPrompts interface given to SetPrompts.
//
// The access file given to Connect is not owned: it must outlive the connection (the destructor
// still saves a valid token set in it), or Disconnect must be called before it goes.

#include <memory>
#include <string>
#include <string_view>

#include <wx/datetime.h>
#include <wx/string.h>

class AccessFile;
class QBOAuth2;
class wxXmlDocument;
class wxJSONValue;

namespace tk {
class UserPrompts;
struct ServiceSettings;
} // namespace tk

class QBOnline {
public:
    /// Kinds of answer CheckFormat expects.
    enum Kind { KindCompanyInfo = 0, KindQuery = 1, KindReport = 2, KindChanges = 3, KindBatch = 4 };

    /// Addresses of the services. The redirect address is the page on the maker's web site that
    /// shows the user the authorisation code and company id.
    struct Endpoints {
        /// The OpenID Connect discovery document.
        wxString discoveryUrl;
        /// Base of Accounting API requests, ending in "/v3/company/".
        wxString apiBaseUrl;
        /// The OAuth redirect address (".../soft/Tallykeep/authorised2.html").
        wxString redirectUrl;

        static Endpoints FromSettings(const tk::ServiceSettings& settings);
    };

    /// Uses the addresses supplied with the build, overridden by the service settings file.
    QBOnline();
    explicit QBOnline(Endpoints endpoints);
    /// Disconnects (saving a still valid token set) and releases the OAuth client.
    ~QBOnline();
    QBOnline(const QBOnline&) = delete;
    QBOnline& operator=(const QBOnline&) = delete;

    // ---- wiring -----------------------------------------------------------------------------
    /// The prompts used for questions and status texts (not owned; must outlive their use).
    /// The pause after opening the browser (2000 ms) is UserPrompts::WaitForBrowser.
    void SetPrompts(tk::UserPrompts* prompts) { m_prompts = prompts; }
    /// Product name shown in the browser notice (default "Tallykeep").
    void SetProductName(const wxString& name) { m_productName = name; }

    // ---- connection -------------------------------------------------------------------------
    /// Connects to a stored company (refreshing its tokens and confirming its name) or, when the
    /// user chooses a new one or the stored authorisation no longer works, authorises a new
    /// company in the browser. Returns true when connected. Status "Connected." on success.
    /// Needs prompts (SetPrompts): without them every question counts as cancelled.
    /// After a failed attempt nothing of it is kept: tokens, client credentials, realm id and
    /// company name are wiped and the OAuth client is gone.
    bool Connect(AccessFile* accessFile, const wxString& clientId, const wxString& clientSecret);
    /// New authorisation in the browser; called by Connect (client id and secret already set).
    bool GetAuthorised();
    /// Stores the current token set under the company name in the access file.
    /// On failure: connected becomes false, and the connection ends if disconnectOnFailure.
    bool SaveAuthorisation(bool disconnectOnFailure);
    /// Ends the connection; a token set whose refresh token is still valid is saved first.
    /// Wipes tokens, client credentials, realm id and company name; keeps the country.
    void Disconnect();
    /// Revokes the tokens at Intuit and disconnects; the access file keeps the revoked record.
    bool DeAuthorise();

    // ---- Accounting API ---------------------------------------------------------------------
    /// Reads the company information into `name` (and the country). On a transfer failure
    /// `name` is exactly "Network Error". `report`: failures are shown to the user.
    bool GetCompanyInfo(wxString& name, bool report, bool json);
    /// Runs a query; true when a query answer of the requested form is in the response file.
    /// `throttled` tells, after false, whether the service refused it for throttling.
    bool GetQueryToFile(const wxString& query, bool json);
    /// Asks for a report (GET <realm>/reports/<report>?date_macro=<dateMacro>, on the company's
    /// own accounting basis); true when a report of the requested form is in the response file.
    /// `throttled` tells, after false, whether the service refused it for throttling.
    bool GetReportToFile(const wxString& report, const wxString& dateMacro, bool json);
    /// Asks change data capture for what changed in `entities` (comma-separated) since
    /// `changedSince` (a QuickBooks time); true when a CDC answer of the requested form is in the
    /// response file. `throttled` tells, after false, whether the service refused for throttling.
    bool GetChangesToFile(const wxString& entities, const wxString& changedSince, bool json);
    /// Sends a batch (the JSON `body` of BatchItemRequest items) to <realm>/batch; true when a
    /// batch answer of the requested form is in the response file. `throttled` tells, after false,
    /// whether the service refused it for throttling.
    bool PostBatchToFile(const std::string& body, bool json);
    /// GET of `path` (relative to the API base address) into the response file. True when the
    /// transfer completed, whatever the HTTP status.
    bool GetRequestToFile(const wxString& path, bool json);
    /// POST of a JSON body to `path` (relative to the API base address, "<realm>/customer" or
    /// "<realm>/invoice?operation=delete") into the response file: creates and updates. True when
    /// the transfer completed, whatever the HTTP status (GetLastHttpStatus); the caller reads the
    /// answer or its fault.
    bool PostJsonToFile(const wxString& path, const std::string& body);
    /// Uploads one file with its Attachable (`attachableJson`) to "<realm>/upload" as
    /// multipart/form-data: part `file_metadata_0` (application/json) and part `file_content_0`
    /// (the file, named `fileName`, of `contentType`). True when the transfer completed.
    bool UploadToFile(const std::string& attachableJson, const std::string& filePath,
                      const std::string& fileName, const std::string& contentType);
    /// Asks for a fresh download address of the file of attachment `id`: GET
    /// <realm>/download/<id> with the bearer token and without any Accept line, whose answer is
    /// the bare address as text. True with the address in `address` for an answer of 200 whose
    /// body ParseDownloadAddress accepts. After false, `throttled` tells whether the service
    /// refused for throttling; any other refusal is reported (with the fault, when it sent one).
    bool GetDownloadAddress(const wxString& id, std::string& address);
    /// The address in the body of a download answer: blanks (spaces, tabs, line ends) and then
    /// one pair of surrounding double quotes are trimmed. True when what remains is one absolute
    /// http or https address without blanks or control characters.
    static bool ParseDownloadAddress(std::string_view body, std::string& address);
    /// Decides from the first 200 bytes of the response file whether it is an answer of `kind`
    /// in the requested form; reads and reports faults otherwise (see the source).
    bool CheckFormat(int kind, bool report, bool json);
    /// Reads an Intuit XML fault from the response file; sets `throttled` for a throttling
    /// fault, reports any other fault.
    void ReadXMLFault();
    /// Reads an Intuit JSON fault from the response file: sets `throttled` for a throttling
    /// fault (code 3001), reports any other fault with its type and, per error, its code, message
    /// and detail.
    void ReadJSONFault();

    static bool ReadCompanyInfo(const wxXmlDocument& doc, wxString& name, wxString& country);
    static bool ReadCompanyInfo(const wxJSONValue& value, wxString& name, wxString& country);
    /// Number of entities in a query page ("maxResults"); false with 0 when there is none.
    static bool ReadQueryNumResults(const wxXmlDocument& doc, int& count);
    static bool ReadQueryNumResults(const wxJSONValue& value, int& count);
    /// The XML form on the parts it reads: the name of the document's element, the name of the
    /// first element inside it (empty: none) and that element's maxResults attribute (empty:
    /// none). The same result as on the whole document.
    static bool ReadQueryNumResults(const wxString& rootName, const wxString& responseName,
                                    const wxString& maxResults, int& count);

    // ---- accessors --------------------------------------------------------------------------
    bool IsConnected() const { return connected; }
    bool IsThrottled() const { return throttled; }
    const wxString& GetRealmId() const { return m_realmId; }
    const wxString& GetCompanyName() const { return m_companyName; }
    const wxString& GetCountry() const { return m_country; }
    const wxString& GetDataFolder() const { return m_dataFolder; }
    /// Moves the answer files (response.txt, the backup worker's and the OAuth client's) and the
    /// transfer trace into `folder` (made private if missing), for a connection that runs beside
    /// others; by default they are in tk::UserDataDir(). Call before Connect.
    void SetDataFolder(const wxString& folder);
    const wxString& GetResponseFile() const { return m_responseFile; }
    const Endpoints& GetEndpoints() const { return m_endpoints; }
    /// HTTP status of the latest API request (0 when none was answered).
    int GetLastHttpStatus() const;

    /// Set when the latest request was refused for throttling; cleared at the start of every
    /// GetCompanyInfo, GetQueryToFile and GetDownloadAddress. Read by the backup worker.
    bool throttled = false;

private:
    void Status(const wxString& text);
    void MakeClient(bool fromStoredTokens);
    void CopyTokensFromClient();

    wxString m_dataFolder;
    std::string m_accessToken;
    std::string m_refreshToken;
    std::string m_clientId;
    std::string m_clientSecret;
    wxString m_realmId;
    wxString m_companyName;
    wxString m_country;
    wxString m_responseFile;
    bool connected = false;
    AccessFile* m_accessFile = nullptr;
    wxString m_productName;
    wxDateTime m_refreshTokenExpiry;
    std::unique_ptr<QBOAuth2> m_oauth;
    Endpoints m_endpoints;

    tk::UserPrompts* m_prompts = nullptr;
};
