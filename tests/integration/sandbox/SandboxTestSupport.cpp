/*
 * Starts a sandbox and sends one-shot HTTP requests to its local port, turning each result into an
 * Answer, where a failed transfer leaves status 0 and an empty body. Every request builds a fresh
 * client through ClientFor, so no connection state is shared between calls. Api adds a bearer
 * token and, on request, a JSON Accept header, and Query builds on Api. Helpers also URL-encode
 * and read query parameters, build a Basic authorization value, and copy a wxXmlDocument tree into
 * plain XmlNode values.
 */
#include "SandboxTestSupport.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <gtest/gtest.h>

namespace sandboxtest {

// Header names are compared without regard to case, and the first match wins. An absent header
// gives an empty string.
std::string Answer::Header(const std::string& name) const
{
    for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) {
            return v;
        }
    }
    return {};
}

// A start result of 0 counts as failure. It is recorded as a non-fatal test failure, so
// construction still completes.
Running::Running(qbo::SandboxOptions options) : m_sandbox(std::make_unique<qbo::Sandbox>(std::move(options)))
{
    if (m_sandbox->Start() == 0) {
        ADD_FAILURE() << "the sandbox did not start";
    }
}

namespace {

Answer From(const httplib::Result& result)
{
    Answer a;
    if (result) {
        a.status = result->status;
        a.body = result->body;
        a.headers = result->headers;
    }
    return a;
}

// A 20-second read timeout. Redirects are not followed, so tests can read a 302 and its Location
// header.
httplib::Client ClientFor(const qbo::Sandbox& sandbox)
{
    httplib::Client client("127.0.0.1", sandbox.Port());
    client.set_read_timeout(20);
    client.set_follow_location(false);
    return client;
}

} // namespace

Answer Running::Get(const std::string& target, const httplib::Headers& headers)
{
    auto client = ClientFor(*m_sandbox);
    return From(client.Get(target, headers));
}

Answer Running::PostForm(const std::string& path, const std::string& body, const httplib::Headers& headers)
{
    return Post(path, body, "application/x-www-form-urlencoded", headers);
}

Answer Running::Post(const std::string& path, const std::string& body, const std::string& type,
                     const httplib::Headers& headers)
{
    auto client = ClientFor(*m_sandbox);
    return From(client.Post(path, headers, body, type));
}

Answer Running::Api(const std::string& relative, const std::string& accessToken, bool json)
{
    httplib::Headers headers{{"Authorization", "Bearer " + accessToken}};
    if (json) {
        headers.emplace("Accept", "application/json");
    }
    return Get("/v3/company/" + relative, headers);
}

Answer Running::Query(const std::string& statement, const std::string& accessToken, bool json)
{
    return Api(m_sandbox->RealmId() + "/query?query=" + UrlEncode(statement), accessToken, json);
}

// Encodes "id:secret" in base64 for HTTP Basic authorization. Each full three-byte group becomes
// four characters, taken six bits at a time.
std::string Running::Basic(const std::string& id, const std::string& secret)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = id + ":" + secret;
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
    }
    // Leftover bytes are padded. One byte gives two characters and "==", and two bytes give three
    // characters and "=". For example, a 7-byte input gives 8 characters from the loop plus
    // "xx==".
    if (i < in.size()) {
        unsigned n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) {
            n |= static_cast<unsigned char>(in[i + 1]) << 8;
        }
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return "Basic " + out;
}

// Letters, digits and "-_.~" are kept, and every other byte becomes %XX in upper-case hex. A space
// becomes "%20".
std::string UrlEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only the text after the first '?' is parsed, and httplib decodes the values. A URL without '?'
// or without that name gives an empty string.
std::string UrlParam(const std::string& url, const std::string& name)
{
    const auto q = url.find('?');
    if (q == std::string::npos) {
        return {};
    }
    httplib::Params params;
    httplib::detail::parse_query_text(url.substr(q + 1), params);
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

const XmlNode* XmlNode::Child(const std::string& childName) const
{
    for (const auto& c : children) {
        if (c.name == childName) {
            return &c;
        }
    }
    return nullptr;
}

namespace {

// Copies the name, the attributes and the node's text content, then recurses into element children
// only, so text and comment nodes are not kept as children.
XmlNode Convert(const wxXmlNode* node)
{
    XmlNode out;
    out.name = node->GetName().utf8_string();
    for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext()) {
        out.attributes[a->GetName().utf8_string()] = a->GetValue().utf8_string();
    }
    out.text = node->GetNodeContent().utf8_string();
    for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
        if (c->GetType() == wxXML_ELEMENT_NODE) {
            out.children.push_back(Convert(c));
        }
    }
    return out;
}

} // namespace

// wxLogNull silences wx logging during the load. On a malformed body or a missing root, the
// function returns false and leaves root unchanged.
bool ParseXml(const std::string& body, XmlNode& root)
{
    wxLogNull quiet;
    wxMemoryInputStream in(body.data(), body.size());
    wxXmlDocument doc;
    if (!doc.Load(in, "UTF-8") || !doc.GetRoot()) {
        return false;
    }
    root = Convert(doc.GetRoot());
    return true;
}

} // namespace sandboxtest
