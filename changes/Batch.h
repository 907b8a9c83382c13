#pragma once
// Several queries in one request: QuickBooks' batch operation (POST <realm>/batch, at most 30
// items). A change backup asks for its records by Id this way, so one night's questions cost one
// request instead of one per type.
//
// The answer is split back into one answer per query, each as QuickBooks would have sent it for
// the query alone, so that everything downstream (saving, the manifest, verify, rebuild) sees
// ordinary query answers.

#include <string>
#include <string_view>
#include <vector>

namespace tk::changes {

/// Items one batch may hold.
inline constexpr std::size_t kBatchItems = 30;

/// The JSON body of a batch of query statements; item i has bId "i+1".
std::string BatchRequestBody(const std::vector<std::string>& queries);

/// One item of a batch answer, as the answer of its query alone.
struct BatchItem {
    std::string bId;
    /// JSON: {"QueryResponse":{...},"time":"..."} or {"Fault":{...},"time":"..."}, written anew
    /// from the parsed item (values as sent; numbers and escapes in nlohmann's notation).
    /// XML: the answer's root start tag (its namespace and time) around the item's content,
    /// byte for byte as sent.
    std::string answer;
    bool fault = false; ///< the item is a Fault
};

/// Reads a batch answer: JSON {"BatchItemResponse":[{...,"bId":".."},...],"time":".."}, or XML
/// <IntuitResponse time=".."><BatchItemResponse bId=".."><QueryResponse>...</BatchItemResponse>...
/// Items come in answer order. False with a reason for anything else: a fault of the whole batch,
/// damaged text, an item without bId or with neither a QueryResponse nor a Fault.
bool SplitBatchAnswer(std::string_view body, bool json, std::vector<BatchItem>& items, std::string& error);

} // namespace tk::changes
