// QBOnline: construction, saving the token set, ending a connection, de-authorisation.

#include "QBCommon/QBOnline.h"

#include <wx/log.h>
#include <wx/thread.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "Common/ServiceSettings.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOAuth2.h"
#include "QBCommon/UserPrompts.h"

namespace {

wxDateTime OneYearAgo()
{
    return wxDateTime::Now() - wxDateSpan::Year();
}

} // namespace

QBOnline::Endpoints QBOnline::Endpoints::FromSettings(const tk::ServiceSettings& settings)
{
    Endpoints endpoints;
    endpoints.discoveryUrl = settings.discoveryUrl;
    endpoints.apiBaseUrl = settings.AccountingApiBase();
    endpoints.redirectUrl = settings.RedirectUrl();
    return endpoints;
}

QBOnline::QBOnline() : QBOnline(Endpoints::FromSettings(tk::ServiceSettings::Load())) {}

QBOnline::QBOnline(Endpoints endpoints) : m_endpoints(std::move(endpoints))
{
    m_dataFolder = tk::UserDataDir();
    m_responseFile = m_dataFolder + wxFILE_SEP_PATH + "response.txt";
    // The folder holds the tokens' answers and the log: private to the user.
    tk::EnsurePrivateDir(m_dataFolder);
    m_productName = "Tallykeep";
    m_refreshTokenExpiry = OneYearAgo();
}

void QBOnline::SetDataFolder(const wxString& folder)
{
    m_dataFolder = folder;
    m_responseFile = m_dataFolder + wxFILE_SEP_PATH + "response.txt";
    tk::EnsurePrivateDir(m_dataFolder);
}

QBOnline::~QBOnline()
{
    Disconnect();
    m_oauth.reset();
}

void QBOnline::Status(const wxString& text)
{
    // The prompts belong to the thread that runs the connection flows; texts posted from the
    // backup worker go through the wx log, which hands them to the main thread.
    if (m_prompts && wxThread::IsMain())
        m_prompts->ShowStatus(text);
    else
        wxLogGeneric(wxLOG_Status, "%s", text);
}

void QBOnline::CopyTokensFromClient()
{
    tk::WipeString(m_accessToken);
    tk::WipeString(m_refreshToken);
    m_accessToken = m_oauth->getAccessToken();
    m_refreshToken = m_oauth->getRefreshToken();
    m_refreshTokenExpiry = m_oauth->getRefreshTokenExpiry();
}

bool QBOnline::SaveAuthorisation(bool disconnectOnFailure)
{
    ComLog log;
    if (m_accessFile && m_accessFile->IsLoaded()) {
        if (connected && m_oauth)
            CopyTokensFromClient();
        if (!m_accessFile->SaveCompany(m_companyName, m_realmId, m_accessToken, m_refreshToken,
                                       m_refreshTokenExpiry)) {
            connected = false;
            if (disconnectOnFailure)
                Disconnect();
            log.LogError("Error saving authorisation.");
            return false;
        }
        return true;
    }
    log.LogError("QB file not ready");
    connected = false;
    if (disconnectOnFailure)
        Disconnect();
    return false;
}

void QBOnline::Disconnect()
{
    // A live connection whose refresh token is still valid is saved first, so tokens refreshed
    // during a backup reach the access file.
    if (connected && m_oauth) {
        std::string refreshToken = m_oauth->getRefreshToken();
        const bool stillValid =
            !refreshToken.empty() && m_oauth->getRefreshTokenExpiry().IsLaterThan(wxDateTime::Now());
        tk::WipeString(refreshToken);
        if (stillValid)
            SaveAuthorisation(false);
    }

    // The rest also runs after a failed connection attempt (connected already false there), so
    // the attempt's tokens, credentials and OAuth client do not linger in memory.
    connected = false;
    m_refreshTokenExpiry = OneYearAgo();
    tk::WipeString(m_accessToken);
    tk::WipeString(m_refreshToken);
    tk::WipeString(m_clientId);
    tk::WipeString(m_clientSecret);
    tk::WipeString(m_realmId);
    tk::WipeString(m_companyName);
    m_oauth.reset();
}

bool QBOnline::DeAuthorise()
{
    if (!connected || !m_oauth) {
        wxLogError("Not connected to QuickBooks.");
        return false;
    }
    if (m_oauth->revokeTokens() == 0) {
        // The client has discarded the revoked tokens, so nothing is saved here.
        Disconnect();
        return true;
    }
    ComLog log;
    log.LogError("Deauthorise Request Failed.");
    return false;
}
