#pragma once
// The sandbox's reader of query statements:
//   SELECT * | COUNT(*) FROM Entity [WHERE cond [AND cond]...] [STARTPOSITION n] [MAXRESULTS n]
// with the conditions the service answers: Id = 'n' or Id IN ('n', ...) (at most 1000 Ids) on
// every type but ExchangeRate, Active on records that have it, each at most once, in either order;
// AsOfDate and SourceCurrencyCode on ExchangeRate. Everything else is a fault: 4000 for what does
// not parse (an Id that is not a quoted string among them), 4001 for what the service does not
// answer, 6000 for ExchangeRate without multicurrency.

#include "Company.h"

#include <string>
#include <vector>

namespace qbo::detail {

/// A statement as read.
struct Query {
    bool ok = false;
    std::string code; ///< fault code when not ok: 4000 parser, 4001 validation, 6000 business
    std::string detail;
    int entity = -1;
    bool count = false;
    long start = 1;
    long max = 100;
    ActiveFilter filter = ActiveFilter::Default;
    bool byId = false;            ///< an Id condition: only the records of `ids` (if the filter takes them)
    std::vector<std::string> ids; ///< as written, without the quotes; repeats kept
    std::string asOfDate;         ///< ExchangeRate
    std::vector<std::string> sources;
};

/// Reads a statement; on failure `ok` is false and `code` and `detail` say why.
Query ParseQuery(const std::string& text, const Company& company);

} // namespace qbo::detail
