/*
 * Plays the user's browser for connection tests. FollowAuthorisation fetches the sandbox's
 * authorisation page with libcurl and reads the redirect it answers with. If the redirect goes to
 * the sandbox's redirect URL, it keeps the code and realmId query values for the scripted prompts
 * to type in. RequestLines turns the sandbox journal into "METHOD path" strings.
 */
#include "SandboxFixture.h"

#include <memory>

#include <curl/curl.h>

namespace tk::test {

namespace {

struct CurlCleanup {
    // Frees the easy handle on every return path of FollowAuthorisation.
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};

// Accepts the page body and drops it; returning less than size * count would make libcurl abort
// the transfer.
size_t Discard(char*, size_t size, size_t count, void*) noexcept
{
    return size * count;
}

// Value of `key` in the query string of `url`, percent-decoded.
std::string QueryValue(const std::string& url, const std::string& key)
{
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return {};
    size_t pos = query + 1;
    while (pos < url.size()) {
        size_t end = url.find('&', pos);
        if (end == std::string::npos)
            end = url.size();
        const std::string pair = url.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key) {
            int length = 0;
            char* decoded = curl_easy_unescape(nullptr, pair.c_str() + eq + 1,
                                               static_cast<int>(pair.size() - eq - 1), &length);
            // A failed decode gives an empty value, the same as a missing key.
            std::string value(decoded ? decoded : "", decoded ? static_cast<size_t>(length) : 0);
            curl_free(decoded);
            return value;
        }
        pos = end + 1;
    }
    return {};
}

} // namespace

bool SandboxFixture::FollowAuthorisation(const wxString& url)
{
    // Cleared first, so a failed attempt leaves an empty code, which the scripted prompts report
    // as failure.
    m_shownCode.clear();
    m_shownRealmId.clear();
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        return false;
    const std::string address = url.utf8_string();
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return false;
    char* location = nullptr;
    // libcurl does not follow redirects here, so this is the redirect's Location target.
    if (curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
        return false;
    const std::string redirect = location;
    // A prefix test; a redirect anywhere else counts as failure.
    if (redirect.rfind(m_sandbox.RedirectUrl(), 0) != 0)
        return false;
    m_shownCode = QueryValue(redirect, "code");
    m_shownRealmId = QueryValue(redirect, "realmId");
    return true;
}

std::vector<std::string> SandboxFixture::RequestLines() const
{
    std::vector<std::string> lines;
    for (const auto& entry : m_sandbox.Journal())
        lines.push_back(entry.method + " " + entry.path);
    return lines;
}

} // namespace tk::test
