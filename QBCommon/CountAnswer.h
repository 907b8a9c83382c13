#pragma once
// The answer to `select count(*) from <Entity> ...`: JSON {"QueryResponse":{"totalCount":31},...}
// or XML <IntuitResponse ...><QueryResponse totalCount="29"/></IntuitResponse>.

#include <cstdint>
#include <string>

namespace tk {

/// Reads the total of a count answer. False when the text is not such an answer (a fault, a page
/// of records, damaged text, a total that is not a whole number from 0 to 2^53).
bool ReadCountAnswer(const std::string& body, bool json, std::int64_t& total);

} // namespace tk
