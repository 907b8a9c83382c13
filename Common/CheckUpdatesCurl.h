#pragma once
// The version list on the maker's web site ("/soft/versions.txt"): one line per program, the
// program's key, a comma and its current version, e.g. "Tallykeep,1.9".

#include <wx/string.h>

namespace CheckUpdates {

/// The address of the version list: the maker's web site (a service setting) + "/soft/versions.txt".
wxString VersionListUrl();

/// Fetches the version list and finds `key` in it: the first occurrence anywhere in the text,
/// case-sensitive, even inside a longer word. The version is the rest of that line after the
/// first comma, trimmed of spaces, commas, tabs, CR and LF at both ends.
/// Returns true when a non-empty version was found (then `version` holds it); `version` is left
/// unchanged when the key is not in the list. A failed transfer is reported through wxLogError
/// ("Network Error!" with the address); the HTTP status is not looked at.
bool GetVersion(wxString key, wxString& version);
/// The same against an explicit list address.
bool GetVersion(wxString key, wxString& version, const wxString& listUrl);

} // namespace CheckUpdates
