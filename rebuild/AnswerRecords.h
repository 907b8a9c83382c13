#pragma once
// Reading the records out of an answer of the Accounting API as it was saved in a backup: a query
// answer (`QueryResponse`), a change data capture answer (`CDCResponse`, one `QueryResponse` per
// type) or the company information answer, in JSON or XML, raw or re-indented.
//
// Each record is kept as its own text, without the layout white space between its parts, so that
// a rebuild can hold a large company's records without document trees and write them into new
// answers. The text of a JSON record is a JSON object; that of an XML record is one element
// (without namespace declarations: it is meant to be put back inside an answer's root element).
//
// Answers are outside input: anything that is not a well-formed answer of one of these shapes is
// refused with a sentence saying what is wrong; nothing is guessed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::rebuild {

struct AnswerRecord {
    std::string entity;              ///< the type as the answer names it ("Invoice")
    std::optional<std::uint64_t> id; ///< the record's Id when it is a whole number
    bool deleted = false;            ///< a stub of a deleted record (status "Deleted")
    std::string text;                ///< the record, compact
};

/// The records of `bytes` in document order. False with `error` set when the answer is not
/// well-formed, is a fault, has none of the shapes above, or holds a record whose Id is present
/// but not a whole number (or a deleted stub without one).
bool ReadAnswerRecords(std::string_view bytes, bool json, std::vector<AnswerRecord>& out, std::string& error);

} // namespace tk::rebuild
