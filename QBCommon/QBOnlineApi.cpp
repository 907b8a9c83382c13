// Accounting API requests of QBOnline and the classification of their answers.

#include "QBCommon/QBOnline.h"

#include <climits>
#include <cstdio>
#include <strings.h>

#include <curl/curl.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include "Common/ComLog.h"
#include "Common/EasyCurl.h"
#include "Common/PrivateFiles.h"
#include "Common/JSONValue.h"
#include "QBCommon/QBOAuth2.h"

namespace {

// The kind of an answer is decided from its first bytes only, so that large query pages are not
// parsed twice; the backup worker parses the whole file once afterwards.
constexpr size_t kHeadBytes = 200;

// Only a positive return code is treated as a libcurl CURLcode and turned into its message. Zero
// and negative codes give an empty text, so the logged line then ends right after "Network Error:
// ".
wxString NetworkCause(int rc)
{
    if (rc > 0)
        return wxString::FromUTF8(curl_easy_strerror(static_cast<CURLcode>(rc)));
    return wxString();
}

// Loads an XML file without letting the parser's own messages reach the user: the callers report
// the failure in their own words.
bool LoadXml(wxXmlDocument& doc, const wxString& path)
{
    wxLogNull quiet;
    // A file that parses but has no root element counts as a failure. After a true result a caller
    // may dereference GetRoot() without a check, as ReadXMLFault does.
    return doc.Load(path, "UTF-8") && doc.GetRoot() != nullptr;
}

// Skips text, comment and other non-element nodes, such as the whitespace between tags, and
// returns the first element child, or null when there is none. Both readers use it to find the
// response element directly under IntuitResponse.
const wxXmlNode* FirstChildElement(const wxXmlNode* node)
{
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() == wxXML_ELEMENT_NODE)
            return child;
    }
    return nullptr;
}

// wxString::ToLong fails unless the whole text is a base-10 number, so "25" gives 25 while "25x"
// and "" give false. The range test matters where long is 64 bits: "3000000000" parses but is
// rejected. On failure count is left as it was, and every caller zeroes it beforehand.
bool ReadWholeInt(const wxString& text, int& count)
{
    long value = 0;
    if (text.empty() || !text.ToLong(&value, 10) || value < INT_MIN || value > INT_MAX)
        return false;
    count = static_cast<int>(value);
    return true;
}

} // namespace

// Without a client this is 0. CheckFormat treats 0 as neither 200 nor 429, so a report then logs
// "HTTP Response Code: 0".
int QBOnline::GetLastHttpStatus() const
{
    return m_oauth ? m_oauth->getLastHttpStatus() : 0;
}

// A true result only means the request completed at transport level; an HTTP error status still
// returns true. The callers then judge the status and the response file through CheckFormat. This
// method neither resets nor sets throttled.
bool QBOnline::GetRequestToFile(const wxString& path, bool json)
{
    wxLogDebug("Request:\n%s", path);
    if (!connected || !m_oauth)
        return false;

    // JSON is asked for explicitly; for XML an empty value is handed to the client.
    const wxString accept = json ? wxString("application/json") : wxString();
    const int rc = m_oauth->callAccountingAPI(path, accept);
    // Zero is the only success code from the client; every other value is reported through
    // NetworkCause.
    if (rc == 0)
        return true;

    Status("Network Error!");
    ComLog log;
    log.LogError("Get File: Network Error: " + NetworkCause(rc) + "\n" + m_endpoints.apiBaseUrl + "\n" +
                 path);
    return false;
}

// Unlike the GET helpers, this does not classify the answer. A caller must inspect
// GetLastHttpStatus() and the response file itself.
bool QBOnline::PostJsonToFile(const wxString& path, const std::string& body)
{
    throttled = false;
    if (!connected || !m_oauth)
        return false;
    const int rc = m_oauth->postAccountingAPI(path, body);
    // The flag is true only for a completed request answered with 429. It was cleared at entry, so
    // every failure path leaves it false.
    throttled = rc == 0 && GetLastHttpStatus() == 429;
    if (rc == 0)
        return true;
    Status("Network Error!");
    ComLog().LogError("Post: Network Error: " + NetworkCause(rc) + "\n" + m_endpoints.apiBaseUrl + "\n" +
                      path);
    return false;
}

bool QBOnline::UploadToFile(const std::string& attachableJson, const std::string& filePath,
                            const std::string& fileName, const std::string& contentType)
{
    throttled = false;
    if (!connected || !m_oauth)
        return false;
    // The two parts share the suffix _0, which pairs the metadata in the first part with the file
    // content in the second.
    std::vector<EasyCurl::FormPart> parts(2);
    parts[0].name = "file_metadata_0";
    parts[0].contentType = "application/json";
    parts[0].data = attachableJson;
    parts[1].name = "file_content_0";
    // With no content type given, the file is sent as generic binary data.
    parts[1].contentType = contentType.empty() ? "application/octet-stream" : contentType;
    parts[1].filePath = filePath;
    parts[1].fileName = fileName;
    const wxString path = m_realmId + "/upload";
    const int rc = m_oauth->postFormAccountingAPI(path, parts);
    throttled = rc == 0 && GetLastHttpStatus() == 429;
    if (rc == 0)
        return true;
    Status("Network Error!");
    ComLog().LogError("Upload: Network Error: " + NetworkCause(rc) + "\n" + m_endpoints.apiBaseUrl + "\n" +
                      path);
    return false;
}

// Works in three stages: fetch, a cheap check of the head through CheckFormat, then a full parse
// of the same response file. The report flag controls whether failures are logged. On success name
// is filled and m_country is set as a side effect.
bool QBOnline::GetCompanyInfo(wxString& name, bool report, bool json)
{
    throttled = false;
    ComLog log;
    if (!connected || !m_oauth) {
        if (report)
            wxLogError("Not connected to QuickBooks Online!");
        return false;
    }

    const wxString path = m_realmId + "/companyinfo/" + m_realmId;
    if (!GetRequestToFile(path, json)) {
        // Connect compares against this exact text to tell a network failure apart from an
        // authorisation failure.
        name = "Network Error";
        return false;
    }
    if (!CheckFormat(KindCompanyInfo, report, json)) {
        // When CheckFormat saw a 429 status or a throttling fault, the failure is throttling
        // rather than a bad format, so nothing more is logged.
        if (report && !throttled)
            log.LogError("CompanyInfo: Invalid format.");
        return false;
    }

    if (json) {
        wxJSONValue value;
        if (!wxJSONFile::LoadFromFile(wxFileName(m_responseFile), value)) {
            if (report)
                log.LogError("CompanyInfo: Invalid JSON format.");
            return false;
        }
        return ReadCompanyInfo(value, name, m_country);
    }

    wxXmlDocument doc;
    if (!LoadXml(doc, m_responseFile)) {
        if (report)
            log.LogError("CompanyInfo: Invalid XML format.");
        return false;
    }
    return ReadCompanyInfo(doc, name, m_country);
}

// Errors are always reported here: CheckFormat runs with report true, so a refusal is logged
// together with its fault text.
bool QBOnline::GetQueryToFile(const wxString& query, bool json)
{
    throttled = false;
    if (!connected || !m_oauth) {
        wxLogError("Not connected to QuickBooks Online!");
        return false;
    }
    const wxString path = m_realmId + "/query?query=" + URLEncode(query, true);
    return GetRequestToFile(path, json) && CheckFormat(KindQuery, true, json);
}

// The report name is placed in the path unencoded; only the date macro is URL-encoded.
bool QBOnline::GetReportToFile(const wxString& report, const wxString& dateMacro, bool json)
{
    throttled = false;
    if (!connected || !m_oauth) {
        wxLogError("Not connected to QuickBooks Online!");
        return false;
    }
    const wxString path = m_realmId + "/reports/" + report + "?date_macro=" + URLEncode(dateMacro, false);
    return GetRequestToFile(path, json) && CheckFormat(KindReport, true, json);
}

// Both the entity list and the date go through URLEncode with false, the same mode the report date
// uses.
bool QBOnline::GetChangesToFile(const wxString& entities, const wxString& changedSince, bool json)
{
    throttled = false;
    if (!connected || !m_oauth) {
        wxLogError("Not connected to QuickBooks Online!");
        return false;
    }
    const wxString path = m_realmId + "/cdc?entities=" + URLEncode(entities, false) +
                          "&changedSince=" + URLEncode(changedSince, false);
    return GetRequestToFile(path, json) && CheckFormat(KindChanges, true, json);
}

// Unlike PostJsonToFile, the answer is classified here. CheckFormat sets throttled from the status
// and requires a BatchItemResponse marker near the start.
bool QBOnline::PostBatchToFile(const std::string& body, bool json)
{
    throttled = false;
    if (!connected || !m_oauth) {
        wxLogError("Not connected to QuickBooks Online!");
        return false;
    }
    const wxString path = m_realmId + "/batch";
    const int rc = m_oauth->postAccountingAPI(path, body, json ? wxString("application/json") : wxString());
    if (rc != 0) {
        Status("Network Error!");
        ComLog().LogError("Post: Network Error: " + NetworkCause(rc) + "\n" + m_endpoints.apiBaseUrl + "\n" +
                          path);
        return false;
    }
    return CheckFormat(KindBatch, true, json);
}

bool QBOnline::ParseDownloadAddress(std::string_view body, std::string& address)
{
    address.clear();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!body.empty() && blank(body.front()))
        body.remove_prefix(1);
    while (!body.empty() && blank(body.back()))
        body.remove_suffix(1);
    // Quotes are stripped only when both ends carry one. A lone quote stays in the text and the
    // character check below rejects it.
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"')
        body = body.substr(1, body.size() - 2);
    // Only a web address is fetched: a file: or other scheme taken from an answer could make the
    // download read or reach something on this machine.
    const bool web = (body.size() > 8 && strncasecmp(body.data(), "https://", 8) == 0) ||
                     (body.size() > 7 && strncasecmp(body.data(), "http://", 7) == 0);
    if (!web)
        return false;
    // Any space, control character, DEL or quote inside the address rejects it as a whole; nothing
    // is escaped or trimmed further.
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '"')
            return false;
    }
    address.assign(body);
    return true;
}

bool QBOnline::GetDownloadAddress(const wxString& id, std::string& address)
{
    throttled = false;
    address.clear();
    ComLog log;
    if (!connected || !m_oauth) {
        wxLogError("Not connected to QuickBooks Online!");
        return false;
    }
    // Intuit's own clients send no Accept line here, and the answer is plain text whatever was
    // asked for; libcurl would otherwise add "Accept: */*".
    wxArrayString headers;
    // A header name with nothing after the colon is how libcurl removes a header it would
    // otherwise add itself.
    headers.Add("Accept:");
    const wxString path = m_realmId + "/download/" + URLEncode(id, false);
    const int rc = m_oauth->callAccountingAPI(path, headers);
    if (rc != 0) {
        Status("Network Error!");
        log.LogError("Get File: Network Error: " + NetworkCause(rc) + "\n" + m_endpoints.apiBaseUrl + "\n" +
                     path);
        return false;
    }
    // The status is read before the body so that a 429 can suppress the log message at the end.
    const int status = GetLastHttpStatus();
    throttled = status == 429;
    std::string body;
    {
        // An address is short; anything much longer is not one.
        constexpr size_t kMaxBody = 64 * 1024;
        tk::UniqueFile file(tk::OpenPrivateFile(m_responseFile, "rb"));
        if (file) {
            // Reads at most kMaxBody + 1 bytes, then shrinks the string to the count actually
            // read. If the file cannot be opened, the body stays empty and the parse below fails.
            body.resize(kMaxBody + 1);
            body.resize(std::fread(body.data(), 1, body.size(), file.get()));
        }
    }
    if (status == 200 && ParseDownloadAddress(body, address))
        return true;
    if (throttled)
        return false;
    // On a failure status the first non-blank character picks the fault reader: '<' for XML, '{'
    // for JSON. A 200 answer that is not a usable address goes straight to the log line.
    const size_t start = body.find_first_not_of(" \t\r\n");
    if (status != 200 && start != std::string::npos && body[start] == '<')
        ReadXMLFault();
    else if (status != 200 && start != std::string::npos && body[start] == '{')
        ReadJSONFault();
    // The fault readers may have set throttled on code 3001, and a throttled answer is not logged
    // as a failure.
    if (!throttled)
        log.LogMessage(
            wxString::Format("Download address of attachment %s: HTTP Response Code: %i", id, status));
    return false;
}

// Decides from at most the first 200 bytes whether the answer is the expected kind. It sets
// throttled from the status, and on a mismatch it hands a fault to ReadJSONFault or ReadXMLFault
// when report is set. A marker that lies beyond the head is not seen, so such an answer counts as
// invalid.
bool QBOnline::CheckFormat(int kind, bool report, bool json)
{
    const int status = GetLastHttpStatus();
    throttled = status == 429;
    ComLog log;
    // 429 is left unlogged because it marks throttling, not a failure.
    if (report && status != 200 && status != 429)
        log.LogMessage(wxString::Format("HTTP Response Code: %i", status));

    // Only the head is read here, and the file is closed again before a fault reader opens it.
    char bytes[kHeadBytes];
    size_t got = 0;
    bool atEnd = false;
    {
        tk::UniqueFile file(tk::OpenPrivateFile(m_responseFile, "rb"));
        if (!file) {
            if (report)
                log.LogError("Error - Failed to open file: " + m_responseFile);
            return false;
        }
        got = std::fread(bytes, 1, sizeof bytes, file.get());
        // A read of zero bytes is either an empty file (end of file reached) or a read error, and
        // each gets its own message.
        if (got == 0)
            atEnd = std::feof(file.get()) != 0;
    }
    if (got == 0) {
        if (report)
            log.LogError(atEnd ? wxString("Empty response file.") : "Error reading file:\n" + m_responseFile);
        return false;
    }

    // ISO-8859-1 maps each byte to one character. A multi-byte UTF-8 sequence cut at the 200-byte
    // boundary therefore cannot make the conversion fail.
    wxString head(bytes, wxConvISO8859_1, got);
    size_t start = 0;
    // Only spaces and tabs are skipped. A leading line feed or byte-order mark leaves first as
    // something other than '{' or '<', so the answer counts as invalid.
    while (start < head.length() && (head[start] == ' ' || head[start] == '\t'))
        ++start;
    head.erase(0, start);
    const wxUniChar first = head.empty() ? wxUniChar(0) : head[0];

    if (json) {
        if (first == '{') {
            if (kind == KindQuery) {
                if (head.Contains("\"QueryResponse\""))
                    return true;
            } else if (kind == KindChanges) {
                if (head.Contains("\"CDCResponse\""))
                    return true;
            } else if (kind == KindBatch) {
                if (head.Contains("\"BatchItemResponse\""))
                    return true;
            } else if (kind == KindReport) {
                // A report is the document itself: {"Header":{...},"Columns":...,"Rows":...}.
                if (head.Contains("\"Header\"") && !head.Contains("\"Fault\""))
                    return true;
            } else if (head.Contains("\"CompanyInfo\"") || head.Contains("\"Invoice\"") ||
                       head.Contains("\"Customer\"")) {
                return true;
            }
            // A query refused with a JSON fault says why, as its XML form does; otherwise a JSON
            // or CSV backup would end with nothing but a count.
            if (report)
                ReadJSONFault();
            return false;
        }
        // When report is false, a non-JSON answer is rejected silently, with no fault read and no
        // log.
        if (!report)
            return false;
        if (first == '<') {
            // An XML fault in answer to a JSON request (throttling and authorisation faults
            // come as XML whatever was asked for).
            ReadXMLFault();
            return false;
        }
        log.LogError("Invalid response contents:\n" + head);
        wxLogError("Invalid Response File Format");
        return false;
    }

    if (first == '<') {
        // The chained conditional falls back to the CompanyInfo marker for any kind not listed.
        // Markers are matched anywhere in the head, not only on the root element.
        const char* marker = kind == KindQuery     ? "<QueryResponse"
                             : kind == KindReport  ? "<Report"
                             : kind == KindChanges ? "<CDCResponse"
                             : kind == KindBatch   ? "<BatchItemResponse"
                                                   : "<CompanyInfo";
        if (head.Contains(marker))
            return true;
        if (report)
            ReadXMLFault();
        return false;
    }
    if (report) {
        log.LogError("Invalid response contents:\n" + head);
        wxLogError("Invalid Response File Format");
    }
    return false;
}

// Loads the whole response file and walks the Fault elements under IntuitResponse. For each Fault
// it takes the code of its first Error element and that element's Message and Detail. Code 3001 or
// a message containing ThrottleExceeded sets throttled instead of being logged. The walk ends
// after the first Fault that held an Error.
void QBOnline::ReadXMLFault()
{
    ComLog log;
    wxXmlDocument doc;
    if (!LoadXml(doc, m_responseFile)) {
        log.LogError("Invalid XML format.");
        return;
    }
    const wxXmlNode* root = doc.GetRoot();
    if (root->GetName() != "IntuitResponse") {
        log.LogError("XML file is not valid IntuitResponse.");
        return;
    }

    bool errorRead = false;
    for (const wxXmlNode* fault = root->GetChildren(); fault && !errorRead; fault = fault->GetNext()) {
        if (fault->GetType() != wxXML_ELEMENT_NODE || fault->GetName() != "Fault")
            continue;
        const wxString type = fault->GetAttribute("type", wxString());
        wxString code, message, detail;
        for (const wxXmlNode* error = fault->GetChildren(); error; error = error->GetNext()) {
            if (error->GetType() != wxXML_ELEMENT_NODE || error->GetName() != "Error")
                continue;
            code = error->GetAttribute("code", wxString());
            int taken = 0;
            // The inner loop stops once two Message or Detail elements have been taken; later ones
            // are ignored.
            for (const wxXmlNode* part = error->GetChildren(); part && taken < 2; part = part->GetNext()) {
                if (part->GetType() != wxXML_ELEMENT_NODE)
                    continue;
                if (part->GetName() == "Message") {
                    message = part->GetNodeContent();
                    ++taken;
                } else if (part->GetName() == "Detail") {
                    detail = part->GetNodeContent();
                    ++taken;
                }
            }
            errorRead = true;
            break;
        }
        // A Fault with no Error element reaches here with empty code and message, so it is logged
        // with empty fields and the walk goes on.
        if (code == "3001" || message.Contains("ThrottleExceeded"))
            throttled = true;
        else
            log.LogError(
                wxString::Format("Intuit Fault:%s, Error Code:%s\n%s\n%s\n", type, code, message, detail));
    }
    if (!errorRead)
        log.LogError("Unable to decipher Intuit response.");
}

// Builds one text from the fault type and from the code, Message and Detail of each Error, one
// item per line. If any code is 3001 or any message contains ThrottleExceeded, it only sets
// throttled and logs nothing. It never clears throttled.
void QBOnline::ReadJSONFault()
{
    ComLog log;
    wxJSONValue value;
    if (!wxJSONFile::LoadFromFile(wxFileName(m_responseFile), value) || !value.IsValid() || value.IsNull() ||
        !value.IsObject()) {
        log.LogError("Invalid JSON format.");
        return;
    }
    if (!value.HasMember("Fault")) {
        log.LogError("Unknown JSON Response Type.");
        return;
    }
    const wxJSONValue fault = value["Fault"];
    wxString text;
    if (fault.HasMember("type"))
        text = "QB Fault type: " + fault["type"].AsString();
    // A line feed goes only between entries, so the text neither starts nor ends with one.
    auto addLine = [&text](const wxString& line) {
        if (!text.empty())
            text += "\n";
        text += line;
    };
    bool throttling = false;
    if (fault.HasMember("Error") && fault["Error"].IsArray()) {
        const wxJSONValue errors = fault["Error"];
        for (int i = 0; i < errors.Size(); ++i) {
            const wxJSONValue error = errors.ItemAt(static_cast<size_t>(i));
            if (error.HasMember("code")) {
                const wxString code = error["code"].AsString();
                throttling = throttling || code == "3001";
                addLine("Error Code: " + code);
            }
            if (error.HasMember("Message")) {
                throttling = throttling || error["Message"].AsString().Contains("ThrottleExceeded");
                addLine("Message: " + error["Message"].AsString());
            }
            if (error.HasMember("Detail"))
                addLine("Detail: " + error["Detail"].AsString());
        }
    }
    // Throttling delays a backup and is not an error, whichever form it comes in.
    if (throttling) {
        throttled = true;
        return;
    }
    log.LogError(text);
}

// Both outputs are cleared first, so a failure leaves them empty. Only the first element under the
// root is checked. If CompanyName is repeated, the last one wins, and an empty CompanyName is
// still accepted. Country is optional.
bool QBOnline::ReadCompanyInfo(const wxXmlDocument& doc, wxString& name, wxString& country)
{
    name.clear();
    country.clear();
    ComLog log;
    const wxXmlNode* root = doc.GetRoot();
    if (!root) {
        log.LogError("CompanyInfo: Invalid XML format.");
        return false;
    }
    if (root->GetName() != "IntuitResponse") {
        log.LogError("CompanyInfo: XML file is not valid IntuitResponse.");
        return false;
    }
    const wxXmlNode* info = FirstChildElement(root);
    if (!info || info->GetName() != "CompanyInfo") {
        log.LogError("CompanyInfo: XML IntuitResponse is not CompanyInfo.");
        return false;
    }
    bool haveName = false;
    for (const wxXmlNode* child = info->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        if (child->GetName() == "CompanyName") {
            name = child->GetNodeContent();
            haveName = true;
        } else if (child->GetName() == "Country") {
            country = child->GetNodeContent();
        }
    }
    if (!haveName) {
        log.LogError("CompanyInfo: CompanyName field not found in CompanyInfo XML file.");
        return false;
    }
    return true;
}

// Stricter than the XML form: an empty name or the text "null" is rejected. Country is optional
// and stays empty when absent.
bool QBOnline::ReadCompanyInfo(const wxJSONValue& value, wxString& name, wxString& country)
{
    name.clear();
    country.clear();
    ComLog log;
    if (!value.IsValid() || value.IsNull() || !value.IsObject()) {
        log.LogError("CompanyInfo: Invalid JSON format.");
        return false;
    }
    if (!value.HasMember("CompanyInfo")) {
        log.LogError("CompanyInfo: JSON Response is not CompanyInfo.");
        return false;
    }
    const wxJSONValue info = value["CompanyInfo"];
    if (!info.HasMember("CompanyName")) {
        log.LogError("CompanyInfo: CompanyName field not found in CompanyInfo JSON file.");
        return false;
    }
    name = info["CompanyName"].AsString();
    if (name.empty() || name == "null") {
        log.LogError("CompanyInfo: CompanyName value invalid.");
        return false;
    }
    if (info.HasMember("Country"))
        country = info["Country"].AsString();
    return true;
}

// Missing elements become empty names and an empty maxResults, so they fail the name checks or the
// number parse of the overload below.
bool QBOnline::ReadQueryNumResults(const wxXmlDocument& doc, int& count)
{
    count = 0;
    const wxXmlNode* root = doc.GetRoot();
    if (!root)
        return false;
    const wxXmlNode* response = FirstChildElement(root);
    return ReadQueryNumResults(root->GetName(), response ? response->GetName() : wxString(),
                               response ? response->GetAttribute("maxResults", wxString()) : wxString(),
                               count);
}

// Takes names rather than a document, so the checks do not depend on how the caller read the file.
// For example, IntuitResponse, QueryResponse and "25" give count 25 and true; a missing attribute
// gives false with count 0.
bool QBOnline::ReadQueryNumResults(const wxString& rootName, const wxString& responseName,
                                   const wxString& maxResults, int& count)
{
    count = 0;
    if (rootName != "IntuitResponse") {
        wxLogDebug("Query: XML file is not valid IntuitResponse.");
        return false;
    }
    if (responseName != "QueryResponse") {
        wxLogDebug("Query: XML IntuitResponse is not QueryResponse.");
        return false;
    }
    return ReadWholeInt(maxResults, count);
}

bool QBOnline::ReadQueryNumResults(const wxJSONValue& value, int& count)
{
    count = 0;
    if (!value.IsValid() || value.IsNull() || !value.IsObject())
        return false;
    if (!value.HasMember("QueryResponse")) {
        wxLogDebug("Query: JSON Response is not QueryResponse.");
        return false;
    }
    const wxJSONValue response = value["QueryResponse"];
    if (!response.HasMember("maxResults")) {
        wxLogDebug("Query: maxResults field not found in QueryResponse JSON file.");
        return false;
    }
    // The value is read through AsString and parsed as a whole number, so a fractional or
    // non-numeric value gives false with count 0.
    return ReadWholeInt(response["maxResults"].AsString(), count);
}
