// The backup's one-pass XML readers against the document loader they stand in for, on arbitrary
// bytes. Whenever the plain scanner, the expat pass or ReadXMLAnswer takes a document:
//  - the loader takes it too and can save it, and the indented text equals what the loaded document
//    saves with an indentation step of 2;
//  - the count read from the facts equals the count read from the loaded document;
//  - ReadXMLAnswer without an output string gives the same facts.
// ReadXMLAnswer takes exactly the documents one of the two passes takes.

#include <string>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include "FuzzSupport.h"
#include "QBCommon/QBOnline.h"
#include "backup/XMLAnswer.h"

namespace {

struct Reference {
    bool loaded = false;
    bool saved = false; // a loaded document can still fail to save: a character its encoding lacks
    std::string text;
    bool counted = false;
    int count = 0;
};

Reference LoadWithToolkit(const std::string& bytes)
{
    Reference r;
    wxXmlDocument doc;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    r.loaded = doc.Load(in, "UTF-8", 0) && doc.GetRoot();
    if (!r.loaded)
        return r;
    r.counted = QBOnline::ReadQueryNumResults(doc, r.count);
    wxMemoryOutputStream out;
    r.saved = doc.Save(out, 2);
    r.text.resize(out.GetSize());
    out.CopyTo(r.text.data(), r.text.size());
    return r;
}

void CheckAgainst(const Reference& ref, const std::string& bytes, const tk::XMLAnswerFacts& facts,
                  const std::string& indented)
{
    FUZZ_CHECK(ref.loaded && ref.saved);
    FUZZ_CHECK(indented == ref.text);
    int count = -1;
    const bool counted = QBOnline::ReadQueryNumResults(wxString::FromUTF8(facts.rootName),
                                                       wxString::FromUTF8(facts.responseName),
                                                       wxString::FromUTF8(facts.maxResults), count);
    FUZZ_CHECK(counted == ref.counted);
    FUZZ_CHECK(count == ref.count);
    tk::XMLAnswerFacts alone;
    FUZZ_CHECK(tk::ReadXMLAnswer(bytes, alone, nullptr));
    FUZZ_CHECK(alone.rootName == facts.rootName && alone.responseName == facts.responseName &&
               alone.hasMaxResults == facts.hasMaxResults && alone.maxResults == facts.maxResults);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Reference ref = LoadWithToolkit(bytes);

    tk::XMLAnswerFacts facts;
    std::string indented;
    const bool plain = tk::detail::ScanPlainXML(bytes, facts, &indented);
    if (plain)
        CheckAgainst(ref, bytes, facts, indented);

    facts = tk::XMLAnswerFacts();
    indented.clear();
    const bool expat = tk::detail::ParseXMLWithExpat(bytes, facts, &indented);
    if (expat)
        CheckAgainst(ref, bytes, facts, indented);

    facts = tk::XMLAnswerFacts();
    indented.clear();
    const bool either = tk::ReadXMLAnswer(bytes, facts, &indented);
    FUZZ_CHECK(either == (plain || expat));
    if (either)
        CheckAgainst(ref, bytes, facts, indented);
    return 0;
}
