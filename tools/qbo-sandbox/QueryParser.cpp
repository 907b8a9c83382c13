/*
 * Turns query text into a Query in two stages. ParseQuery splits the text into tokens, walks them
 * through SELECT, FROM, an optional AND-joined WHERE chain and trailing STARTPOSITION/MAXRESULTS
 * clauses, and returns early with ok still false: code 4000 for what does not parse, 4001 for an
 * out-of-range MAXRESULTS or an unknown entity. Once the grammar and the entity name pass, it sets
 * ok and hands the collected Conditions to Validate. Validate checks them against the entity and
 * the company, then either fills ids, filter, asOfDate and sources, or clears ok with a 4001 or
 * 6000 fault. Keywords match without regard to case, and only on unquoted tokens.
 */
#include "QueryParser.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qbo::detail {
namespace {

// Lengths are compared first so std::equal never reads past the end of b; the unsigned char casts
// keep std::tolower defined for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The quoted flag keeps literals apart from words: 'select' or 'true' never matches a keyword
// check, and Validate uses it to tell Id = '5' from Id = 5.
struct Token {
    std::string text;
    bool quoted = false; ///< a 'string literal'
};

// One WHERE condition: Field = value, Field IN (values), or another operator.
struct Condition {
    std::string field;
    std::string op; ///< "=", "in", or what else was written ("<", "like", ...)
    // One token for =, <, like and similar operators; one per listed item for IN, in the order
    // written.
    std::vector<Token> values;
};

// Intuit's limit on the values of an IN list.
constexpr std::size_t kMaxIds = 1000;

// Needs exactly YYYY-MM-DD with a digit in all eight digit places, so the stoi calls below cannot
// throw. Example: 2024-02-29 passes because 2024 is a leap year and February allows 28 + 1.
// 2023-02-29 fails, and so does 2100-02-29, because 2100 is divisible by 100 but not by 400.
bool ValidDate(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)),
              day = std::stoi(text.substr(8, 2));
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Source currency codes are upper-cased, so 'usd' and 'USD' become the same code.
std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Checks the conditions against what the entity answers; sets the filter or the fault.
void Validate(Query& q, const std::vector<Condition>& conditions, const Company& company)
{
    // q.entity is a valid index here, since ParseQuery returns before calling Validate when
    // EntityIndex is negative.
    const std::string& entityName = AllEntities()[static_cast<std::size_t>(q.entity)];
    // Clears the ok that ParseQuery set just before the call; it returns void, so return
    // invalid(...) both records the fault and ends Validate.
    auto invalid = [&q](const std::string& detail) {
        q.ok = false;
        q.code = "4001";
        q.detail = "QueryValidationError: " + detail;
    };
    if (entityName == "ExchangeRate") {
        // Checked before any condition, so this business fault wins even when the conditions are
        // also wrong.
        if (!company.Multicurrency()) {
            q.ok = false;
            q.code = "6000";
            q.detail = "Business Validation Error: Multicurrency is not enabled for this company, so it "
                       "has no exchange rates. Turn on multicurrency in Account and Settings first.";
            return;
        }
        bool haveSources = false;
        for (const Condition& c : conditions) {
            if (EqualsNoCase(c.field, "AsOfDate")) {
                // A non-empty asOfDate means an earlier AsOfDate condition, so a second one is
                // rejected; the value must be a single quoted valid date after =.
                if (!q.asOfDate.empty() || c.op != "=" || c.values.size() != 1 || !c.values[0].quoted ||
                    !ValidDate(c.values[0].text)) {
                    return invalid("AsOfDate needs one condition AsOfDate = 'YYYY-MM-DD' with a valid date");
                }
                q.asOfDate = c.values[0].text;
            } else if (EqualsNoCase(c.field, "SourceCurrencyCode")) {
                // haveSources rejects a second SourceCurrencyCode condition; its values are kept
                // in order, repeats included.
                if (haveSources || (c.op != "=" && c.op != "in")) {
                    return invalid("SourceCurrencyCode takes = 'CODE' or IN ('CODE', ...) once");
                }
                for (const Token& v : c.values) {
                    if (!v.quoted) {
                        return invalid("SourceCurrencyCode values are quoted currency codes");
                    }
                    q.sources.push_back(Upper(v.text));
                }
                haveSources = true;
            } else {
                return invalid("property '" + c.field + "' is not queryable for ExchangeRate");
            }
        }
        // Intuit does not document an ExchangeRate query without AsOfDate; rather than guess an
        // answer (today's rates? every day's?), the safe one is to refuse it.
        if (q.asOfDate.empty()) {
            return invalid("AsOfDate is required: select * from ExchangeRate where AsOfDate = 'YYYY-MM-DD'");
        }
        return;
    }
    const Condition* active = nullptr;
    const Condition* id = nullptr;
    for (const Condition& c : conditions) {
        if (EqualsNoCase(c.field, "Id")) {
            if (id) {
                return invalid("only one condition on Id is supported; list the Ids in IN ('n', ...)");
            }
            id = &c;
        } else if (EqualsNoCase(c.field, "Active")) {
            // Checked before the duplicate test, so Active on an entity without the field always
            // reports the property, not the repeat.
            if (!Company::HasActiveField(q.entity)) {
                return invalid("property 'Active' is not queryable for " + entityName);
            }
            if (active) {
                return invalid("only one condition on Active is supported");
            }
            active = &c;
        } else {
            return invalid("property '" + c.field + "' is not queryable for " + entityName +
                           " in this service; only Id and Active are");
        }
    }
    if (id) {
        // Operators such as < or like pass the parser and are refused here.
        if (id->op != "=" && id->op != "in") {
            return invalid("Id takes = 'n' or IN ('n', ...), not " + id->op);
        }
        for (const Token& v : id->values) {
            // An unquoted or empty Id is a parser fault (4000), not a validation fault. The detail
            // shows '' for an empty literal and the bare text otherwise, so Id = 5 reports found
            // 5.
            if (!v.quoted || v.text.empty()) {
                q.ok = false;
                q.code = "4000";
                q.detail = "QueryParserError: Id values are non-empty quoted strings, as in Id = '5' or "
                           "Id IN ('5', '17'); found " +
                           (v.quoted ? std::string("''") : v.text);
                return;
            }
        }
        if (id->values.size() > kMaxIds) {
            return invalid("an Id list holds at most " + std::to_string(kMaxIds) + " Ids, not " +
                           std::to_string(id->values.size()));
        }
        q.byId = true;
        for (const Token& v : id->values) {
            q.ids.push_back(v.text);
        }
    }
    if (!active) {
        return;
    }
    const Condition& c = *active;
    if (c.op != "=" && c.op != "in") {
        return invalid("Active takes = true|false or IN (true, false), not " + c.op);
    }
    bool wantTrue = false, wantFalse = false;
    for (const Token& v : c.values) {
        if (!v.quoted && EqualsNoCase(v.text, "true")) {
            wantTrue = true;
        } else if (!v.quoted && EqualsNoCase(v.text, "false")) {
            wantFalse = true;
        } else {
            return invalid("value " + (v.quoted ? "'" + v.text + "'" : v.text) + " is not valid for Active");
        }
    }
    // The parser guarantees at least one value, so at least one flag is set. True and false give
    // All, only true gives ActiveOnly, only false gives InactiveOnly, and Active IN (false, false)
    // is InactiveOnly.
    q.filter = wantTrue && wantFalse ? ActiveFilter::All
               : wantTrue            ? ActiveFilter::ActiveOnly
                                     : ActiveFilter::InactiveOnly;
}

} // namespace

Query ParseQuery(const std::string& text, const Company& company)
{
    Query q;
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '\'') {
            // A literal runs to the next quote, with no escape; the token holds the text between
            // the quotes. Without a closing quote the fault names the opening quote's 1-based
            // position, so ab 'x gives character 4.
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) {
                q.code = "4000";
                q.detail = "QueryParserError: Encountered an unterminated string at character " +
                           std::to_string(i + 1) + ".";
                return q;
            }
            tokens.push_back({text.substr(i + 1, end - i - 1), true});
            i = end + 1;
        } else if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' ||
                                       text[j] == '.' || text[j] == '-')) {
                ++j;
            }
            tokens.push_back({text.substr(i, j - i)});
            i = j;
        } else {
            // Every other character is a token of its own: <= arrives as < then =, and is rejoined
            // in the operator step below.
            tokens.push_back({std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    // Returns a copy of q with ok still false, so each caller can return parserError(...)
    // directly.
    auto parserError = [&q](const std::string& detail) {
        q.code = "4000";
        q.detail = "QueryParserError: " + detail;
        return q;
    };
    auto validationError = [&q](const std::string& detail) {
        q.code = "4001";
        q.detail = "QueryValidationError: " + detail;
        return q;
    };
    if (tokens.empty()) {
        return parserError("The query provided was empty");
    }
    std::size_t i = 0;
    // False past the end and on quoted tokens, so checks can call it without a bounds test.
    auto at = [&](std::string_view word) {
        return i < tokens.size() && !tokens[i].quoted && EqualsNoCase(tokens[i].text, word);
    };
    auto encountered = [&]() {
        return i < tokens.size()
                   ? "Encountered \"" + tokens[i].text + "\" at token " + std::to_string(i + 1) + "."
                   : std::string("Encountered \"<EOF>\".");
    };
    if (!at("select")) {
        return parserError(encountered() + " Was expecting: \"select\"");
    }
    ++i;
    if (at("*")) {
        ++i;
    } else if (at("count") && i + 3 < tokens.size() && tokens[i + 1].text == "(" &&
               tokens[i + 2].text == "*" && tokens[i + 3].text == ")") {
        q.count = true;
        i += 4;
    } else {
        return parserError(encountered() + " Was expecting one of: \"*\" \"count\"");
    }
    if (!at("from")) {
        return parserError(encountered() + " Was expecting: \"from\"");
    }
    ++i;
    // Any unquoted token is taken as the entity here; unknown names are caught only after the tail
    // is parsed, so a syntax error later in the statement is reported first.
    if (i >= tokens.size() || tokens[i].quoted) {
        return parserError(encountered() + " Was expecting: <IDENTIFIER>");
    }
    const std::string entityName = tokens[i++].text;

    std::vector<Condition> conditions;
    if (at("where")) {
        ++i;
        while (true) {
            Condition c;
            if (i >= tokens.size() || tokens[i].quoted ||
                !std::isalpha(static_cast<unsigned char>(tokens[i].text[0]))) {
                return parserError(encountered() + " Was expecting: <IDENTIFIER>");
            }
            c.field = tokens[i++].text;
            // Operators: = < > <= >= != <> IN LIKE
            if (at("in") || at("like")) {
                c.op = at("in") ? "in" : "like";
                ++i;
            } else if (i < tokens.size() && !tokens[i].quoted &&
                       (tokens[i].text == "=" || tokens[i].text == "<" || tokens[i].text == ">" ||
                        tokens[i].text == "!")) {
                // A following = or > joins the first character, giving <=, >=, <>, != and similar;
                // a bare ! is refused just below.
                c.op = tokens[i++].text;
                if (i < tokens.size() && !tokens[i].quoted &&
                    (tokens[i].text == "=" || tokens[i].text == ">")) {
                    c.op += tokens[i++].text;
                }
                if (c.op == "!") {
                    return parserError(encountered() + " Was expecting: \"=\"");
                }
            } else {
                return parserError(encountered() +
                                   " Was expecting one of: \"=\" \"<\" \">\" \"in\" \"like\"");
            }
            // Accepts a quoted literal or an unquoted token starting with a letter, digit or -.
            // The quoted test comes first, so an empty literal '' is accepted without reading its
            // text.
            auto value = [&]() {
                if (i >= tokens.size() ||
                    (!tokens[i].quoted && !std::isalnum(static_cast<unsigned char>(tokens[i].text[0])) &&
                     tokens[i].text[0] != '-')) {
                    return false;
                }
                c.values.push_back(tokens[i++]);
                return true;
            };
            if (c.op == "in") {
                if (!at("(")) {
                    return parserError(encountered() + " Was expecting: \"(\"");
                }
                ++i;
                do {
                    if (!value()) {
                        return parserError(encountered() + " Was expecting a value");
                    }
                } while (at(",") && ++i);
                if (!at(")")) {
                    return parserError(encountered() + " Was expecting: \")\"");
                }
                ++i;
            } else if (!value()) {
                return parserError(encountered() + " Was expecting a value");
            }
            conditions.push_back(std::move(c));
            // Conditions join only by AND; any other word ends WHERE and reaches the tail loop,
            // where OR, for instance, gets its error.
            if (!at("and")) {
                break;
            }
            ++i;
        }
    }

    bool haveStart = false, haveMax = false;
    while (i < tokens.size()) {
        const bool start = at("startposition"), max = at("maxresults");
        if ((!start && !max) || (start && haveStart) || (max && haveMax)) {
            return parserError(encountered() + " This service answers only WHERE, STARTPOSITION and "
                                               "MAXRESULTS after the entity name.");
        }
        ++i;
        // Digits only and at most nine of them, so stol cannot overflow and a minus sign is
        // refused; 999999999 is the largest value accepted.
        if (i >= tokens.size() || tokens[i].quoted ||
            tokens[i].text.find_first_not_of("0123456789") != std::string::npos ||
            tokens[i].text.size() > 9) {
            return parserError(encountered() + " Was expecting: <INTEGER>");
        }
        const long value = std::stol(tokens[i++].text);
        if (start) {
            haveStart = true;
            // STARTPOSITION 0 is read as 1.
            q.start = std::max(1L, value);
        } else {
            haveMax = true;
            // An out-of-range MAXRESULTS is a validation fault (4001), unlike the syntax faults
            // above.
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
    // ok is set before Validate because Validate reports a fault only by clearing it.
    q.ok = true;
    Validate(q, conditions, company);
    return q;
}

} // namespace qbo::detail
