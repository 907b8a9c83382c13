// The Accounting API's read services: query (select * and count(*) with paging), companyinfo
// and preferences, and the fault answers for operations the sandbox does not offer.

#include "SandboxImpl.h"

#include <cctype>

namespace qbo {

using namespace detail;

namespace {

// Query statements the client sends: SELECT * | COUNT(*) FROM Entity [STARTPOSITION n] [MAXRESULTS n].
struct Query {
    bool ok = false;
    bool parserError = false;
    std::string detail;
    int entity = -1;
    bool count = false;
    long start = 1;
    long max = 100;
};

Query ParseQuery(const std::string& text)
{
    Query q;
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' ||
                                       text[j] == '.' || text[j] == '-')) {
                ++j;
            }
            tokens.push_back(text.substr(i, j - i));
            i = j;
        } else {
            tokens.push_back(std::string(1, static_cast<char>(c)));
            ++i;
        }
    }
    auto parserError = [&q](const std::string& detail) {
        q.parserError = true;
        q.detail = "QueryParserError: " + detail;
        return q;
    };
    auto validationError = [&q](const std::string& detail) {
        q.detail = "QueryValidationError: " + detail;
        return q;
    };
    if (tokens.empty()) {
        return parserError("The query provided was empty");
    }
    std::size_t i = 0;
    auto at = [&](std::string_view word) { return i < tokens.size() && EqualsNoCase(tokens[i], word); };
    auto encountered = [&]() {
        return i < tokens.size() ? "Encountered \"" + tokens[i] + "\" at token " + std::to_string(i + 1) + "."
                                 : std::string("Encountered \"<EOF>\".");
    };
    if (!at("select")) {
        return parserError(encountered() + " Was expecting: \"select\"");
    }
    ++i;
    if (at("*")) {
        ++i;
    } else if (at("count") && i + 3 < tokens.size() && tokens[i + 1] == "(" && tokens[i + 2] == "*" &&
               tokens[i + 3] == ")") {
        q.count = true;
        i += 4;
    } else {
        return parserError(encountered() + " Was expecting one of: \"*\" \"count\"");
    }
    if (!at("from")) {
        return parserError(encountered() + " Was expecting: \"from\"");
    }
    ++i;
    if (i >= tokens.size()) {
        return parserError(encountered() + " Was expecting: <IDENTIFIER>");
    }
    const std::string entityName = tokens[i++];
    bool haveStart = false, haveMax = false;
    while (i < tokens.size()) {
        const bool start = at("startposition"), max = at("maxresults");
        if ((!start && !max) || (start && haveStart) || (max && haveMax)) {
            return parserError(encountered() + " This service answers only STARTPOSITION and MAXRESULTS "
                                               "after the entity name.");
        }
        ++i;
        if (i >= tokens.size() || tokens[i].find_first_not_of("0123456789") != std::string::npos ||
            tokens[i].size() > 9) {
            return parserError(encountered() + " Was expecting: <INTEGER>");
        }
        const long value = std::stol(tokens[i++]);
        if (start) {
            haveStart = true;
            q.start = std::max(1L, value);
        } else {
            haveMax = true;
            if (value > 1000) {
                return validationError("value " + std::to_string(value) +
                                       " is too large. Max allowed value is 1000");
            }
            if (value < 1) {
                return validationError("value " + std::to_string(value) +
                                       " is too small. Min allowed value is 1");
            }
            q.max = value;
        }
    }
    q.entity = EntityIndex(entityName);
    if (q.entity < 0) {
        return validationError("Entity '" + entityName + "' is not queryable");
    }
    q.ok = true;
    return q;
}

} // namespace

void Sandbox::Impl::QueryService(const httplib::Request& req, httplib::Response& res, JournalEntry& entry,
                                 const std::string& realm, const std::string& resource, bool json)
{
    int entity = -1, page = 0;
    Query q;
    bool companyInfo = false, preferences = false;
    if (resource == "query") {
        std::string text = req.get_param_value("query");
        if (text.empty() && req.method == "POST") {
            text = req.body;
        }
        entry.query = text;
        q = ParseQuery(text);
        if (q.ok) {
            entity = q.entity;
            page = static_cast<int>((q.start - 1) / q.max + 1);
        }
    } else if (resource == "companyinfo/" + realm) {
        companyInfo = true;
        entity = 0;
    } else if (resource == "preferences") {
        preferences = true;
        entity = EntityIndex("Preferences");
    }
    Fault fault;
    const bool faulty = TakeFault(FaultScope::Api, entity, page, fault);
    if (faulty && fault.kind == FaultKind::ConnectionReset) {
        ApplyFault(fault, req, res, json);
        return;
    }
    std::string name;
    {
        std::lock_guard lock(mutex);
        name = companyName;
    }
    const std::string time = Time();
    const char* type = json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8";
    if (companyInfo) {
        res.set_content(company.CompanyInfo(json, name, time), type);
    } else if (preferences) {
        res.set_content(company.Preferences(json, time), type);
    } else if (resource == "query") {
        if (!q.ok) {
            ApiFault(res, json, 400, "ValidationFault", q.parserError ? "4000" : "4001",
                     q.parserError ? "Error parsing query" : "Invalid query", q.detail);
            return;
        }
        res.set_content(q.count ? company.CountAnswer(json, q.entity, time)
                                : company.QueryPage(json, q.entity, q.start, q.max, name, time),
                        type);
    } else if (resource.rfind("companyinfo/", 0) == 0) {
        ApiFault(res, json, 400, "ValidationFault", "610", "Object Not Found",
                 "Object Not Found : Something you're trying to use has been made inactive or deleted.");
        return;
    } else {
        ApiFault(res, json, 400, "ValidationFault", "500", "Unsupported Operation",
                 "Operation " + req.path + " is not supported.");
        return;
    }
    res.status = 200;
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

} // namespace qbo
