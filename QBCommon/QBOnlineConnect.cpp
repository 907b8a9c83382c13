// Making a connection: choosing a stored company or authorising a new one in the browser,
// refreshing the stored tokens and confirming the company by its name.

#include "QBCommon/QBOnline.h"

#include <curl/curl.h>
#include <wx/log.h>

#include "Common/ComLog.h"
#include "Common/Secret.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOAuth2.h"
#include "QBCommon/UserPrompts.h"

namespace {

// Gives the browser time to come up before the code entry appears over it.
constexpr int kBrowserStartMs = 2000;

} // namespace

// The old client is destroyed before the new one is built. A client built from stored tokens uses
// m_refreshToken, m_accessToken and m_refreshTokenExpiry, so these must be filled first, as
// GetCompany does in Connect.
void QBOnline::MakeClient(bool fromStoredTokens)
{
    // The constructors read the discovery document.
    m_oauth.reset();
    QBOAuth2::Options options;
    options.discoveryUrl = m_endpoints.discoveryUrl;
    options.apiBaseUrl = m_endpoints.apiBaseUrl;
    options.prompts = m_prompts;
    options.dataFolder = m_dataFolder;
    if (fromStoredTokens)
        m_oauth = std::make_unique<QBOAuth2>(options, m_clientId, m_clientSecret, m_refreshToken,
                                             m_accessToken, m_refreshTokenExpiry);
    else
        m_oauth = std::make_unique<QBOAuth2>(options, m_clientId, m_clientSecret);
}

// Choice -1 cancels, 0 starts a new authorisation, and a positive value selects a stored company.
// If the access file never loads, choice stays 0 and a new authorisation follows; without a
// prompts object the choice is -1 and the call ends as cancelled.
bool QBOnline::Connect(AccessFile* accessFile, const wxString& clientId, const wxString& clientSecret)
{
    ComLog log;
    if (connected)
        Disconnect();
    m_accessFile = accessFile;

    if (m_accessFile) {
        // The previous credentials are wiped before they are overwritten, so their text is not
        // left behind in freed memory.
        tk::WipeString(m_clientId);
        tk::WipeString(m_clientSecret);
        m_clientId = clientId.utf8_string();
        m_clientSecret = clientSecret.utf8_string();
        m_companyName.clear();
        m_country.clear();

        if (!m_accessFile->IsLoaded())
            m_accessFile->Load(clientId);

        int choice = 0;
        if (m_accessFile->IsLoaded()) {
            Status("Choosing company...");
            log.LogMessage("Choosing company...");
            choice = m_prompts ? m_accessFile->SelectCompany(m_companyName, *m_prompts) : -1;
        }
        Status(wxString());

        if (choice < 0) {
            Status("Cancelled");
            log.LogMessage("Cancelled");
            return false;
        }
        if (choice == 0) {
            Status("New Authorisation...");
            log.LogMessage("New Authorisation...");
            connected = GetAuthorised();
        } else if (!m_accessFile->GetCompany(m_companyName, m_realmId, m_accessToken, m_refreshToken,
                                             &m_refreshTokenExpiry)) {
            const wxString text = "Authentication expired - need to re-Authorise!";
            Status(text);
            log.LogMessage(text);
            connected = GetAuthorised();
        } else {
            Status("Connecting...");
            log.LogMessage("Connecting...");
            MakeClient(true);
            // Connecting to a stored company always refreshes its tokens.
            const int rc = m_oauth->refreshAccessToken();
            if (rc == -1) {
                const wxString text = "Authentication failed - need to re-Authorise!";
                Status(text);
                log.LogMessage(text);
                connected = GetAuthorised();
            } else if (rc != 0) {
                Status("Connect Failed - Try Again Later");
                Disconnect();
                return false;
            } else {
                // The refreshed tokens are copied and saved before the company check, so they are
                // stored even if the name check below fails. A failed save disconnects.
                CopyTokensFromClient();
                if (!SaveAuthorisation(true)) {
                    Status(wxString());
                    Disconnect();
                    return false;
                }
                // Set before GetCompanyInfo because that method refuses to run while not
                // connected.
                connected = true;
                wxString received;
                // report is false, so a failure here shows nothing to the user; the text left in
                // received decides what happens next.
                if (GetCompanyInfo(received, false, false)) {
                    if (received != m_companyName) {
                        const wxString question = "Company name mismatch!\n\nExpected: " + m_companyName +
                                                  "\nReceived: " + received +
                                                  "\nDo you want to accept and save the new name?\n";
                        log.LogMessage(question);
                        if (m_prompts &&
                            m_prompts->ConfirmCompanyNameChange(question, "Company Name Change")) {
                            log.LogMessage("Company Name Change to: " + received);
                            m_companyName = received;
                            SaveAuthorisation(true);
                        }
                    }
                } else {
                    wxLog::FlushActive();
                    connected = false;
                    log.LogMessage(received);
                    // Only the exact text GetCompanyInfo writes on a failed request avoids
                    // re-authorising. Any other failure is taken as an authorisation problem.
                    if (received == "Network Error") {
                        Status(wxString());
                        Disconnect();
                        return false;
                    }
                    const wxString text = "Authentication failed - need to re-Authorise!";
                    Status(text);
                    log.LogMessage(text);
                    connected = GetAuthorised();
                }
            }
        }
    }

    if (connected) {
        Status("Connected.");
        log.LogMessage("Connected.");
        return true;
    }
    Status(wxString());
    Disconnect();
    return false;
}

bool QBOnline::GetAuthorised()
{
    ComLog log;
    MakeClient(false);
    // The client is rebuilt without stored tokens, so this flow depends only on the codes the user
    // enters.
    const std::string url = m_oauth->prepareAuthURL(m_endpoints.redirectUrl, "TEST");
    const wxString urlText(url);

    const wxString message =
        m_productName + " is about to open your default web browser to connect with QuickBooks Online.\n\n" +
        "Please note Intuit no longer supports the Internet Explorer 11 (IE11) browser for QuickBooks "
        "Authorization screens.\n\n" +
        "When you log into QuickBooks in the browser, you will be asked to Authorise " + m_productName +
        "\nto access your account.\n" +
        "After you have Authorised access, you will receive an access code to copy from\nthe browser into " +
        m_productName + ".\n\n" + "Please click OK to proceed.";
    // The later m_prompts calls depend on this line: ok can only be true when a prompts object
    // exists.
    const bool ok = m_prompts && m_prompts->ConfirmBrowserOpening(message, "Initiating Browser Connection");
    Status(wxString());
    if (!ok)
        return false;

    Status("Starting default browser...");
    log.LogMessage("Starting default browser...");
    wxLogDebug("Authorisation URL:\n%s", urlText);
    if (!m_prompts->OpenUrl(urlText)) {
        log.LogError(wxString::Format("Failed to open link in browser:\n%s\n", urlText));
        return false;
    }
    m_prompts->WaitForBrowser(kBrowserStartMs);

    wxString companyId;
    wxString code;
    // Both strings are wiped on every return path below, including cancel and a failed token
    // exchange.
    tk::WipeOnExit<wxString> wipeCompanyId(companyId);
    tk::WipeOnExit<wxString> wipeCode(code);
    if (!m_prompts->AskAuthorisationCodes("Enter QuickBooks Authorisation Codes", companyId, code)) {
        log.LogMessage("Cancelled");
        return false;
    }

    Status("Confirming authorisation...");
    log.LogMessage("Confirming authorisation...");
    m_realmId = companyId;
    log.LogMessage("Company ID : " + m_realmId);

    const int rc = m_oauth->retrieveBearerTokens(code, m_endpoints.redirectUrl);
    if (rc != 0) {
        Status("Network Error!");
        wxString text = "Access Token: Network Error: ";
        // Mirrors NetworkCause: only a positive code has a libcurl message.
        if (rc > 0)
            text += wxString::FromUTF8(curl_easy_strerror(static_cast<CURLcode>(rc)));
        log.LogError(text);
        return false;
    }

    wxLogDebug("BEARER TOKEN RESPONSE");
    CopyTokensFromClient();
    Status("Connecting...");
    // Set before GetCompanyInfo, which refuses to run while not connected. It is cleared again if
    // the check fails.
    connected = true;

    // GetCompanyInfo writes the company name straight into m_companyName. The authorisation is
    // saved only after that succeeds, and the save result decides the outcome.
    if (GetCompanyInfo(m_companyName, true, false))
        return SaveAuthorisation(true);

    Status("Authentication failed!");
    log.LogError("Authentication failed!");
    connected = false;
    Disconnect();
    return false;
}
