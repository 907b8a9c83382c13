#pragma once
// The addresses of the services the program talks to and its OAuth client credentials.
//
// Defaults come with the build (BuildSettings.h). The per-user file service.ini in the user data
// folder (~/.Tallykeep/service.ini) overrides them key by key:
//
//     [Service]
//     DiscoveryUrl=<OpenID Connect discovery document of the OAuth service>
//     ApiBaseUrl=<base address of the Accounting API, without "/v3/company/">
//     WebSiteBaseUrl=<base address of the maker's web site>
//     ClientId=<Base64 of the OAuth client id>
//     ClientSecret=<Base64 of the OAuth client secret>
//
// A key that is missing or empty keeps the build's value. Values are taken literally (no escape
// sequences, no environment variables) and trimmed of surrounding blanks.

#include <wx/string.h>

#include "Common/SecretString.h"

namespace tk {

struct ServiceSettings {
    wxString discoveryUrl;
    wxString apiBaseUrl;
    wxString webSiteBaseUrl;
    /// Base64 text, as supplied; decoding is the caller's.
    SecretString clientIdB64;
    SecretString clientSecretB64;

    /// The values compiled into the program.
    static ServiceSettings BuildDefaults();
    /// Full path of the per-user file (UserDataDir()/service.ini).
    static wxString UserFilePath();
    /// The build's values overridden by the per-user file, if it exists.
    static ServiceSettings Load();
    /// The build's values overridden by `iniFile`, if it exists.
    static ServiceSettings Load(const wxString& iniFile);

    /// Base of every Accounting API request: the API base followed by "/v3/company/" (not doubled
    /// when the API base already ends with it). Request paths are appended directly.
    wxString AccountingApiBase() const;
    /// The OAuth redirect page: web site + "/soft/Tallykeep/authorised2.html".
    wxString RedirectUrl() const;
    /// The version list: web site + "/soft/versions.txt".
    wxString VersionListUrl() const;
    /// The product page: web site + "/soft/Tallykeep/".
    wxString ProductPageUrl() const;
};

} // namespace tk
