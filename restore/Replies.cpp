// Classifying the service's answers to a restore's requests.

#include "restore/Replies.h"
#include "restore/Records.h"

#include <nlohmann/json.hpp>

namespace tk::restore {

namespace {

// The text between <tag> and </tag> after `from`, or empty.
std::string XmlElement(const std::string& body, const std::string& tag, std::size_t from)
{
    // Tags are matched literally and must have no attributes. For "<Message>x</Message>", `start`
    // is 9: the opening at 0 plus the seven letters of "Message" plus the two angle brackets.
    const std::size_t open = body.find("<" + tag + ">", from);
    if (open == std::string::npos)
        return {};
    const std::size_t start = open + tag.size() + 2;
    const std::size_t close = body.find("</" + tag + ">", start);
    return close == std::string::npos ? std::string() : body.substr(start, close - start);
}

std::string XmlAttribute(const std::string& body, const std::string& element, const std::string& name)
{
    // Only the first "<element" in the body is looked at. The attribute must lie before the first
    // '>' after it, or it belongs to some other element.
    const std::size_t at = body.find("<" + element);
    if (at == std::string::npos)
        return {};
    const std::size_t end = body.find('>', at);
    const std::string key = name + "=\"";
    const std::size_t attr = body.find(key, at);
    if (attr == std::string::npos || attr > end)
        return {};
    const std::size_t start = attr + key.size();
    const std::size_t close = body.find('"', start);
    return close == std::string::npos ? std::string() : body.substr(start, close - start);
}

// Reads a fault from the answer; false when it holds none.
bool ReadFault(const std::string& body, Fault& fault)
{
    // An empty or whitespace-only body holds no fault.
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    if (body[first] == '<') {
        // An XML answer without "<Fault" is not read as a fault. Message and Detail are searched
        // for from the first "<Error" on, or from the start when there is none.
        if (body.find("<Fault", first) == std::string::npos)
            return false;
        fault.type = XmlAttribute(body, "Fault", "type");
        fault.code = XmlAttribute(body, "Error", "code");
        const std::size_t error = body.find("<Error");
        fault.message = XmlElement(body, "Message", error == std::string::npos ? 0 : error);
        fault.detail = XmlElement(body, "Detail", error == std::string::npos ? 0 : error);
        return true;
    }
    // Parsing does not throw: a body that is not JSON only gives "no fault", and Classify judges
    // it on its own.
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return false;
    // Intuit sends the fault as "Fault"/"Error", and on some authentication failures in a
    // lower-case shape ("fault"/"error").
    for (const char* faultName : {"Fault", "fault"}) {
        const auto f = value.find(faultName);
        if (f == value.end() || !f->is_object())
            continue;
        fault.type = TextOf(*f, "type");
        // Only the first error of the list is read. If both spellings are present, the lower-case
        // one overwrites the other. A fault object without errors still counts as a fault, holding
        // just its type.
        for (const char* errorName : {"Error", "error"}) {
            const auto errors = f->find(errorName);
            if (errors != f->end() && errors->is_array() && !errors->empty() && (*errors)[0].is_object()) {
                const nlohmann::json& e = (*errors)[0];
                fault.code = TextOf(e, "code");
                fault.message = TextOf(e, "Message").empty() ? TextOf(e, "message") : TextOf(e, "Message");
                fault.detail = TextOf(e, "Detail").empty() ? TextOf(e, "detail") : TextOf(e, "Detail");
            }
        }
        return true;
    }
    return false;
}

} // namespace

std::string Fault::Text() const
{
    // For example, code "6240", message "Duplicate Name Exists" and detail "X" give "6240
    // Duplicate Name Exists: X". A detail that repeats the message is left out.
    std::string text = code;
    if (!message.empty())
        text += (text.empty() ? "" : " ") + message;
    if (!detail.empty() && detail != message)
        text += (text.empty() ? "" : ": ") + detail;
    return text.empty() ? std::string("an unexplained refusal") : text;
}

ReplyKind Classify(const ServiceReply& reply, Fault& fault)
{
    // The fault is reset first, so nothing from an earlier reply carries over.
    fault = Fault();
    if (!reply.transferred) {
        fault.message = reply.error;
        return reply.authorisationFailed ? ReplyKind::Authorisation : ReplyKind::Network;
    }
    const bool hasFault = ReadFault(reply.body, fault);
    // Throttling is tested before the HTTP status, so a 403 carrying fault 3001 is Throttled and
    // not Authorisation.
    const bool throttling = reply.httpStatus == 429 || fault.code == "3001" ||
                            fault.message.find("ThrottleExceeded") != std::string::npos;
    if (throttling)
        return ReplyKind::Throttled;
    if (reply.httpStatus == 401 || reply.httpStatus == 403) {
        if (!hasFault)
            fault.message = "HTTP " + std::to_string(reply.httpStatus);
        return ReplyKind::Authorisation;
    }
    if (reply.httpStatus >= 500) {
        if (!hasFault)
            fault.message = "HTTP " + std::to_string(reply.httpStatus);
        return ReplyKind::ServerError;
    }
    // A fault read from the answer decides the result even when the status is 200.
    if (hasFault)
        return fault.code == "5010" ? ReplyKind::Stale : ReplyKind::Fault;
    if (reply.httpStatus != 200) {
        fault.message = "HTTP " + std::to_string(reply.httpStatus);
        return ReplyKind::Fault;
    }
    // A 200 whose body is not a JSON object counts as a fault, so an Ok result always holds a
    // parsable object.
    const nlohmann::json value = nlohmann::json::parse(reply.body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        fault.message = "The answer is not JSON";
        return ReplyKind::Fault;
    }
    return ReplyKind::Ok;
}

} // namespace tk::restore
