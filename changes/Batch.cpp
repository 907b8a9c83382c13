/*
 * Builds the JSON body of a batch of queries and splits the service's batch answer, in JSON or
 * XML, back into one self-contained answer per item. BatchRequestBody numbers the queries so that
 * the bId of each answer item leads back to its query. SplitBatchAnswer picks SplitJson or
 * XmlSplitter by the `json` flag and empties `items` on any failure, so a caller gets every item
 * or none. A Fault at the top of the answer rejects the whole batch, while a Fault inside an item
 * is kept and flagged on that item.
 */
#include "changes/Batch.h"

#include <expat.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace tk::changes {

// The bIds are the strings "1", "2", … in query order, so the third query gets bId "3"; an empty
// list gives {"BatchItemRequest":[]}.
std::string BatchRequestBody(const std::vector<std::string>& queries)
{
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < queries.size(); ++i)
        items.push_back({{"bId", std::to_string(i + 1)}, {"Query", queries[i]}});
    return nlohmann::json{{"BatchItemRequest", std::move(items)}}.dump();
}

namespace {

// Parsing with exceptions turned off makes malformed input a discarded value, which the first
// check turns into an error message.
bool SplitJson(std::string_view body, std::vector<BatchItem>& items, std::string& error)
{
    // Member order is kept, so a saved item reads as the service wrote it.
    const nlohmann::ordered_json answer = nlohmann::ordered_json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        error = "the batch answer is not a JSON object";
        return false;
    }
    if (answer.contains("Fault")) {
        error = "the batch was refused with a fault";
        return false;
    }
    const auto list = answer.find("BatchItemResponse");
    if (list == answer.end() || !list->is_array()) {
        error = "the answer has no BatchItemResponse list";
        return false;
    }
    const auto time = answer.find("time");
    // The first item without a string bId, or with neither a Fault nor a QueryResponse object,
    // fails the whole split.
    for (const nlohmann::ordered_json& item : *list) {
        const auto bId = item.is_object() ? item.find("bId") : item.end();
        if (!item.is_object() || bId == item.end() || !bId->is_string()) {
            error = "a batch item has no bId";
            return false;
        }
        BatchItem out;
        out.bId = bId->get<std::string>();
        // The item is copied without its bId, so the saved answer holds only what a single query's
        // answer would hold.
        nlohmann::ordered_json alone = nlohmann::ordered_json::object();
        for (const auto& [key, value] : item.items()) {
            if (key != "bId")
                alone[key] = value;
        }
        out.fault = alone.contains("Fault");
        if (!out.fault && (!alone.contains("QueryResponse") || !alone["QueryResponse"].is_object())) {
            error = "batch item " + out.bId + " holds neither a QueryResponse nor a Fault";
            return false;
        }
        // The top-level "time" is copied into every item, so each saved answer carries the
        // service's time even when read alone.
        if (time != answer.end())
            alone["time"] = *time;
        out.answer = alone.dump();
        items.push_back(std::move(out));
    }
    return true;
}

// The XML form keeps the bytes: each item's content is cut out of the answer at the parser's
// byte positions and put back inside a copy of the answer's root start tag.
class XmlSplitter {
public:
    // Only a view of the body and a reference to the output list are kept, so both must outlive
    // Run.
    XmlSplitter(std::string_view body, std::vector<BatchItem>& items) : m_body(body), m_items(items) {}

    bool Run(std::string& error)
    {
        XML_Parser parser = XML_ParserCreate(nullptr);
        m_parser = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &XmlSplitter::Start, &XmlSplitter::End);
        // The whole body goes to the parser in one final call; the int cast is bounded because
        // SplitBatchAnswer rejects bodies longer than INT_MAX.
        const bool parsed =
            XML_Parse(parser, m_body.data(), static_cast<int>(m_body.size()), 1) == XML_STATUS_OK;
        // When Stop aborted the parse, XML_Parse also fails, and the reason Stop already set is
        // kept in place of the parser's generic error text.
        if (!parsed && m_error.empty())
            m_error = std::string("the batch answer is not well-formed XML: ") +
                      XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        // Errors are checked in order, parse first, then root name, then top-level Fault, and only
        // the first one is reported.
        if (m_error.empty() && m_rootName != "IntuitResponse")
            m_error = "the answer is not an IntuitResponse";
        if (m_error.empty() && m_sawFault)
            m_error = "the batch was refused with a fault";
        if (!m_error.empty()) {
            error = m_error;
            return false;
        }
        return true;
    }

private:
    // The byte index and count give the exact text of the start tag in the body, so the root tag
    // is kept verbatim, namespace attributes included, and an item's content starts right after
    // its own start tag.
    static void Start(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = *static_cast<XmlSplitter*>(data);
        const std::string element = name;
        const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(self.m_parser));
        const auto length = static_cast<std::size_t>(XML_GetCurrentByteCount(self.m_parser));
        ++self.m_depth;
        if (self.m_depth == 1) {
            self.m_rootName = element;
            self.m_rootTag = std::string(self.m_body.substr(at, length));
        } else if (self.m_depth == 2) {
            if (element == "Fault") {
                self.m_sawFault = true;
            } else if (element == "BatchItemResponse") {
                self.m_item = BatchItem{};
                for (const XML_Char** a = attributes; a && a[0]; a += 2) {
                    if (std::string(a[0]) == "bId")
                        self.m_item.bId = a[1];
                }
                // Because an item lies after the root start tag, m_itemStart is above zero only
                // while inside a BatchItemResponse; End and depth-3 elements use this to tell
                // items from other elements.
                self.m_itemStart = at + length;
                self.m_itemContent.clear();
            }
        } else if (self.m_depth == 3 && self.m_itemStart > 0) {
            // Each child of an item adds one letter, and End accepts only exactly "Q" or "F": two
            // QueryResponse children give "QQ" and any other child adds '?', and both are
            // rejected.
            self.m_itemContent += element == "Fault" ? 'F' : element == "QueryResponse" ? 'Q' : '?';
        }
    }

    static void End(void* data, const XML_Char* name)
    {
        auto& self = *static_cast<XmlSplitter*>(data);
        if (self.m_depth == 2 && std::string(name) == "BatchItemResponse" && self.m_itemStart > 0) {
            // In an end handler the current byte index is where the end tag begins, so the cut
            // holds the item's inner content without its own tags.
            const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(self.m_parser));
            if (self.m_item.bId.empty()) {
                self.Stop("a batch item has no bId");
            } else if (self.m_itemContent != "Q" && self.m_itemContent != "F") {
                self.Stop("batch item " + self.m_item.bId + " holds neither a QueryResponse nor a Fault");
            } else {
                self.m_item.fault = self.m_itemContent == "F";
                // For `<IntuitResponse …><BatchItemResponse
                // bId="1"><QueryResponse/></BatchItemResponse>` the answer is the XML declaration,
                // the root start tag, `<QueryResponse/>` and `</IntuitResponse>`.
                self.m_item.answer =
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + self.m_rootTag +
                    std::string(self.m_body.substr(self.m_itemStart, at - self.m_itemStart)) +
                    "</IntuitResponse>";
                self.m_items.push_back(std::move(self.m_item));
            }
            // Resetting the start ensures that a later depth-2 element is not taken for an item.
            self.m_itemStart = 0;
        }
        --self.m_depth;
    }

    // Only the first reason is kept; stopping without resume makes XML_Parse return at once with
    // an error.
    void Stop(std::string reason)
    {
        if (m_error.empty())
            m_error = std::move(reason);
        XML_StopParser(m_parser, XML_FALSE);
    }

    std::string_view m_body;
    std::vector<BatchItem>& m_items;
    XML_Parser m_parser = nullptr;
    int m_depth = 0;
    std::string m_rootName, m_rootTag, m_error, m_itemContent;
    bool m_sawFault = false;
    BatchItem m_item;
    std::size_t m_itemStart = 0;
};

} // namespace

bool SplitBatchAnswer(std::string_view body, bool json, std::vector<BatchItem>& items, std::string& error)
{
    items.clear();
    // XML_Parse takes an int length, so oversized bodies are rejected before either branch runs.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        error = "the batch answer is too large";
        return false;
    }
    const bool ok = json ? SplitJson(body, items, error) : XmlSplitter(body, items).Run(error);
    // Items pushed before the failure are dropped so that a failed split never returns a partial
    // list.
    if (!ok)
        items.clear();
    return ok;
}

} // namespace tk::changes
