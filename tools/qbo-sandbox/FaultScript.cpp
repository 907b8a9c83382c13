/*
 * Parses a line-based fault script into Fault records. Each line is a fault kind followed by
 * key=value words; '#' starts a comment and blank lines are skipped. Kind and scope words are
 * looked up in two name tables, and numeric values go through ReadInt. Parsing is all or nothing:
 * the caller's vector is extended only after every line has parsed, and the first bad line sets
 * error, with its line number, and returns false.
 */
#include "QboSandbox.h"

#include <algorithm>
#include <sstream>

namespace qbo {
namespace {

struct KindName {
    const char* name;
    FaultKind kind;
};
// Script words for each fault kind, compared exactly and case-sensitively.
constexpr KindName kKinds[] = {
    {"system-fault", FaultKind::SystemFault},
    {"validation-fault", FaultKind::ValidationFault},
    {"authentication-fault", FaultKind::AuthenticationFault},
    {"throttle", FaultKind::Throttle},
    {"html-error-page", FaultKind::HtmlErrorPage},
    {"truncated-body", FaultKind::TruncatedBody},
    {"malformed-body", FaultKind::MalformedBody},
    {"stall", FaultKind::Stall},
    {"connection-reset", FaultKind::ConnectionReset},
    {"latency", FaultKind::Latency},
    {"not-found", FaultKind::NotFound},
    {"expired", FaultKind::Expired},
};

struct ScopeName {
    const char* name;
    FaultScope scope;
};
// Script words for each fault scope; "files" is the file host.
constexpr ScopeName kScopes[] = {
    {"api", FaultScope::Api},         {"token", FaultScope::Token},
    {"revoke", FaultScope::Revoke},   {"discovery", FaultScope::Discovery},
    {"website", FaultScope::WebSite}, {"any", FaultScope::Any},
    {"files", FaultScope::FileHost},  {"writes", FaultScope::Writes},
};

// At most 9 characters of digits and '-' keeps any value inside int range. Text such as "-" or
// "--5" makes stoi throw, which is caught.
bool ReadInt(const std::string& text, int& out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("-0123456789") != std::string::npos) {
        return false;
    }
    try {
        out = std::stoi(text);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

bool ParseFaultScript(const std::string& text, std::vector<Fault>& faults, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    std::vector<Fault> parsed;
    while (std::getline(lines, line)) {
        ++number;
        // A '#' cuts off the rest of the line wherever it appears, even inside a value.
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) {
            continue;
        }
        // Fails the whole script; faults stays untouched because nothing has been appended yet.
        auto fail = [&](const std::string& why) {
            error = "fault script line " + std::to_string(number) + ": " + why;
            return false;
        };
        Fault fault;
        bool known = false;
        for (const auto& k : kKinds) {
            if (word == k.name) {
                fault.kind = k.kind;
                known = true;
            }
        }
        if (!known) {
            return fail("unknown fault kind '" + word + "'");
        }
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos) {
                return fail("expected key=value, got '" + word + "'");
            }
            // The split is at the first '=', so a value may itself contain '='. An empty value is
            // accepted for the string keys.
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            int n = 0;
            if (key == "entity") {
                fault.entity = value;
            } else if (key == "id") {
                fault.id = value;
            } else if (key == "field") {
                fault.field = value;
            } else if (key == "value") {
                fault.value = value;
            } else if (key == "scope") {
                bool found = false;
                for (const auto& s : kScopes) {
                    if (value == s.name) {
                        fault.scope = s.scope;
                        found = true;
                    }
                }
                if (!found) {
                    return fail("unknown scope '" + value + "'");
                }
            } else if (!ReadInt(value, n)) {
                return fail("'" + key + "' needs a whole number");
            } else if (key == "count") {
                fault.count = n;
            } else if (key == "page") {
                fault.page = n;
            } else if (key == "delay") {
                fault.delay = std::chrono::milliseconds(n);
            } else if (key == "status") {
                fault.httpStatus = n;
            } else if (key == "skip") {
                // Negative skip values become 0.
                fault.skip = std::max(0, n);
            } else {
                return fail("unknown key '" + key + "'");
            }
        }
        // Keys left out keep the defaults of Fault.
        parsed.push_back(fault);
    }
    faults.insert(faults.end(), parsed.begin(), parsed.end());
    return true;
}

} // namespace qbo
