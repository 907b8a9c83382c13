/*
 * Fetches the version list with curl and picks out the version that follows a given key, reporting
 * transfer failures through the wx error log.
 */
#include "Common/CheckUpdatesCurl.h"

#include <wx/log.h>

#include "Common/EasyCurl.h"
#include "Common/ServiceSettings.h"
#include "Common/gwxFileCommon.h"

wxString CheckUpdates::VersionListUrl()
{
    return tk::ServiceSettings::Load().VersionListUrl();
}

bool CheckUpdates::GetVersion(wxString key, wxString& version)
{
    // The list address comes from the service settings, loaded again on each call.
    return GetVersion(key, version, VersionListUrl());
}

bool CheckUpdates::GetVersion(wxString key, wxString& version, const wxString& listUrl)
{
    EasyCurl curl("Mozilla/5.0");
    if (!curl.GetHandle())
        return false;

    wxLogDebug("URL:\n%s\n", listUrl);
    wxString body;
    const int rc = curl.GetToString(listUrl, body);
    if (rc != 0) {
        // A positive code is taken as a curl error and described first; any nonzero code still
        // ends in the network error.
        if (rc > 0)
            wxLogError("%s", curl_easy_strerror(static_cast<CURLcode>(rc)));
        wxLogError("%s", "Network Error!\n\nURL:\n" + listUrl);
        return false;
    }
    wxLogDebug("RESPONSE:\n%s\n", body);

    const int at = body.Find(key);
    if (at == wxNOT_FOUND)
        return false;
    wxString rest = body.Mid(static_cast<size_t>(at));
    gsFileCommon::NextCSVField(rest, ',');
    version = gsFileCommon::NextCSVField(rest, '\n');
    // For a line "Tallykeep,1.9\r\n", the trims strip the stray CR, giving "1.9".
    gsFileCommon::TrimLeadingChars(version, " ,\t\r\n");
    gsFileCommon::TrimTrailingChars(version, " ,\t\r\n");
    return !version.empty();
}
