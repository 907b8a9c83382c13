#pragma once
// Small helpers for the sandbox's own tests: an HTTP client bound to a running sandbox and
// readers for its XML and JSON answers.

#include "QboSandbox.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace sandboxtest {

struct Answer {
    int status = 0; ///< 0 when the transfer failed
    std::string body;
    httplib::Headers headers;
    std::string Header(const std::string& name) const;
};

/// A started sandbox with an HTTP client for it.
class Running {
public:
    explicit Running(qbo::SandboxOptions options = {});
    qbo::Sandbox& sandbox() { return *m_sandbox; }

    Answer Get(const std::string& target, const httplib::Headers& headers = {});
    Answer PostForm(const std::string& path, const std::string& body, const httplib::Headers& headers = {});
    Answer Post(const std::string& path, const std::string& body, const std::string& type,
                const httplib::Headers& headers = {});

    /// GET of an Accounting API path below /v3/company/ with a bearer token; JSON when `json`.
    Answer Api(const std::string& relative, const std::string& accessToken, bool json);
    /// A query statement, URL-encoded into /v3/company/{realm}/query?query=...
    Answer Query(const std::string& statement, const std::string& accessToken, bool json);

    /// "Basic ..." header value for the default client (or the given credentials).
    static std::string Basic(const std::string& id = qbo::kDefaultClientId,
                             const std::string& secret = qbo::kDefaultClientSecret);

private:
    std::unique_ptr<qbo::Sandbox> m_sandbox;
};

std::string UrlEncode(const std::string& text);
/// Value of a query parameter in a URL, decoded; empty if absent.
std::string UrlParam(const std::string& url, const std::string& name);

/// Parses an XML answer with wxXmlDocument; returns false when it is not well formed.
struct XmlNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<XmlNode> children;
    const XmlNode* Child(const std::string& childName) const;
};
bool ParseXml(const std::string& body, XmlNode& root);

} // namespace sandboxtest
