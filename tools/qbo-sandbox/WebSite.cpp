// The maker's web site as the sandbox serves it: the OAuth redirect page, versions.txt, the
// product page, the sandbox's index page and 404s. The page texts are in WebPages.cpp.

#include "SandboxImpl.h"

#include "WebPages.h"

namespace qbo {

void Sandbox::Impl::WebSite(const httplib::Request& req, httplib::Response& res)
{
    const std::string& path = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (path == kRedirectPagePath && get) {
        res.set_content(detail::AuthorisedPage(), "text/html; charset=utf-8");
    } else if (path == "/soft/versions.txt" && get) {
        std::lock_guard lock(mutex);
        res.set_content(versionsTxt, "text/plain; charset=utf-8");
    } else if ((path == "/soft/Tallykeep/" || path == "/soft/Tallykeep/index.html") && get) {
        HtmlPage(res, 200, "Tallykeep by Corvane Software", detail::kProductPageBody);
    } else if (path == "/soft/Tallykeep" && get) {
        res.set_redirect("/soft/Tallykeep/");
    } else if (path == "/" && get) {
        HtmlPage(res, 200, "qbo-sandbox",
                 "<h1>qbo-sandbox</h1><p>A local stand-in for QuickBooks Online.</p><ul>"
                 "<li><a href=\"/.well-known/openid_configuration/\">OpenID discovery document</a></li>"
                 "<li><a href=\"/soft/Tallykeep/\">Product page</a></li>"
                 "<li><a href=\"/soft/versions.txt\">versions.txt</a></li></ul>");
    } else {
        HtmlPage(res, 404, "Not found", "<h1>Not found</h1><p>There is nothing at this address.</p>");
    }
}

} // namespace qbo
