#pragma once
// The per-user service settings (service.ini) that point Tallykeep at a test's sandbox instead of
// Intuit. Header-only: the tests that use it link the sandbox themselves.

#include <string>

#include <wx/base64.h>

#include "QboSandbox.h"

namespace tk::test {

/// The text of service.ini for `sandbox`: its discovery, API and web-site addresses and its client
/// credentials (Base64, as the file keeps them).
inline std::string SandboxServiceIni(const qbo::Sandbox& sandbox)
{
    auto base64 = [](const std::string& t) { return wxBase64Encode(t.data(), t.size()).utf8_string(); };
    return "[Service]\nDiscoveryUrl=" + sandbox.DiscoveryUrl() + "\nApiBaseUrl=" + sandbox.BaseUrl() +
           "\nWebSiteBaseUrl=" + sandbox.WebSiteBaseUrl() + "\nClientId=" + base64(sandbox.ClientId()) +
           "\nClientSecret=" + base64(sandbox.ClientSecret()) + "\n";
}

} // namespace tk::test
