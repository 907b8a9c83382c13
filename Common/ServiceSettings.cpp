/*
 * Starts from the values compiled into the program, lets the per-user ini file replace them key by
 * key, and builds the request addresses from the result. Load(path) first takes BuildDefaults,
 * then calls Override once for each of the five keys. The address helpers strip trailing slashes
 * before they append their fixed paths, so a base written with a final "/" never gives a doubled
 * slash.
 */
#include "Common/ServiceSettings.h"

#include <BuildSettings.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "Common/PrivateFiles.h"

namespace tk {
namespace {

// The web site and API base addresses are joined with absolute paths: drop a trailing slash.
wxString WithoutTrailingSlash(wxString url)
{
    // Removes every trailing slash, not just one, so a base ending in "//" loses both.
    while (url.EndsWith("/"))
        url.RemoveLast();
    return url;
}

void Override(wxFileConfig& ini, const char* key, wxString& value)
{
    // Read is false when the key is absent. The value is trimmed at both ends before the empty
    // test, so a value made only of blanks counts as empty.
    wxString read;
    if (ini.Read(wxString("Service/") + key, &read)) {
        read.Trim(true).Trim(false);
        if (!read.empty())
            value = read;
    }
}

void Override(wxFileConfig& ini, const char* key, SecretString& value)
{
    // The text read may hold a client credential, so it is wiped afterwards whether or not it was
    // taken.
    wxString read;
    if (ini.Read(wxString("Service/") + key, &read)) {
        read.Trim(true).Trim(false);
        if (!read.empty())
            value.Assign(read.ToStdString());
    }
    WipeString(read);
}

} // namespace

ServiceSettings ServiceSettings::BuildDefaults()
{
    ServiceSettings s;
    s.discoveryUrl = wxString::FromUTF8(TK_BUILD_DISCOVERY_URL);
    s.apiBaseUrl = wxString::FromUTF8(TK_BUILD_API_BASE_URL);
    s.webSiteBaseUrl = wxString::FromUTF8(TK_BUILD_WEBSITE_BASE_URL);
    s.clientIdB64.Assign(TK_BUILD_CLIENT_ID_B64);
    s.clientSecretB64.Assign(TK_BUILD_CLIENT_SECRET_B64);
    return s;
}

wxString ServiceSettings::UserFilePath()
{
    return wxFileName(UserDataDir(), "service.ini").GetFullPath();
}

ServiceSettings ServiceSettings::Load()
{
    return Load(UserFilePath());
}

ServiceSettings ServiceSettings::Load(const wxString& iniFile)
{
    ServiceSettings s = BuildDefaults();
    // An empty path or a missing file gives the build's values unchanged, and no file is created.
    if (iniFile.empty() || !wxFileExists(iniFile))
        return s;
    // The global and local names are left empty and only the local-file style is set, so only
    // iniFile is read.
    wxFileConfig ini(wxEmptyString, wxEmptyString, iniFile, wxEmptyString,
                     wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    ini.SetExpandEnvVars(false);
    Override(ini, "DiscoveryUrl", s.discoveryUrl);
    Override(ini, "ApiBaseUrl", s.apiBaseUrl);
    Override(ini, "WebSiteBaseUrl", s.webSiteBaseUrl);
    Override(ini, "ClientId", s.clientIdB64);
    Override(ini, "ClientSecret", s.clientSecretB64);
    return s;
}

wxString ServiceSettings::AccountingApiBase() const
{
    const wxString base = WithoutTrailingSlash(apiBaseUrl);
    // An API base of ".../v3/company/" loses its slash, matches here, and gets exactly one slash
    // back. A base of ".../api" becomes ".../api/v3/company/".
    if (base.EndsWith("/v3/company"))
        return base + "/";
    return base + "/v3/company/";
}

wxString ServiceSettings::RedirectUrl() const
{
    return WithoutTrailingSlash(webSiteBaseUrl) + "/soft/Tallykeep/authorised2.html";
}

wxString ServiceSettings::VersionListUrl() const
{
    return WithoutTrailingSlash(webSiteBaseUrl) + "/soft/versions.txt";
}

wxString ServiceSettings::ProductPageUrl() const
{
    return WithoutTrailingSlash(webSiteBaseUrl) + "/soft/Tallykeep/";
}

} // namespace tk
