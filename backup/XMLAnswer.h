#pragma once
// Reading an XML answer of the Accounting API without building a document tree.
//
// The backup needs three things from an XML answer: whether it is a well-formed document (the
// document loader would accept it), the names and the maxResults attribute that give the record
// count, and - for structured backups - the text that wxXmlDocument::Save with an indentation step
// of 2 writes for it. Building and saving a wxXmlDocument costs many times the answer's own size in
// allocations, so ReadXMLAnswer produces the same results from one pass over the bytes:
//  - a scanner for the plain documents the service sends (declaration, elements, attributes, text,
//    the predefined and character references); whatever it is not sure of it leaves to
//  - expat, the parser the document loader itself uses, driven exactly as the loader drives it (the
//    same handlers, the input in pieces of the same size), because the loader's tree depends on how
//    expat splits text: a leading piece of white space only is dropped.
// When neither is sure (a document type declaration, an encoding other than UTF-8, a parse error),
// ReadXMLAnswer answers false and the caller must load the document itself: that path also gives
// the loader's own messages.

#include <string>
#include <string_view>

namespace tk {

/// The parts of an XML answer that its record count is read from.
struct XMLAnswerFacts {
    std::string rootName;     ///< the document's element
    std::string responseName; ///< the first element inside it (empty: none)
    bool hasMaxResults = false;
    std::string maxResults; ///< the maxResults attribute of that first element
};

/// True when `bytes` is a well-formed document that the fast paths could read in full: `facts`
/// describes it and `indented` (when given) holds exactly what wxXmlDocument::Save(path, 2) writes
/// for it. False leaves the answer to the document loader; nothing is reported either way.
bool ReadXMLAnswer(std::string_view bytes, XMLAnswerFacts& facts, std::string* indented);

namespace detail {
/// The two passes of ReadXMLAnswer on their own, for tests. The scanner answers false for anything
/// outside the plain subset it knows; the expat pass for declarations of a document type, encodings
/// other than UTF-8 and documents expat refuses.
bool ScanPlainXML(std::string_view bytes, XMLAnswerFacts& facts, std::string* indented);
bool ParseXMLWithExpat(std::string_view bytes, XMLAnswerFacts& facts, std::string* indented);
} // namespace detail

} // namespace tk
