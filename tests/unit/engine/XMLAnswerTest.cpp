// The streaming XML readers against the document loader they stand in for: for every case, what
// wxXmlDocument loads from the file and saves with an indentation step of 2 is the reference, and
// the count facts must give what QBOnline::ReadQueryNumResults gives on the loaded document.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include "QBCommon/QBOnline.h"
#include "backup/XMLAnswer.h"
#include "support/TestHome.h"

using tk::XMLAnswerFacts;
using tk::test::ReadFileBytes;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

namespace {

// The loader's verdict on one document: loaded is true only when Load succeeds and yields a root,
// and saved and the count facts are filled only then, so a refused document leaves saved empty,
// counted false and count 0.
struct Reference {
    bool loaded = false;
    std::string saved;
    bool counted = false;
    int count = 0;
};

// What the document loader makes of `bytes`: loaded from a file and saved to one, as the saver did
// (or, for the many damaged documents, through memory streams, which the loader reads alike).
Reference LoadWithToolkit(const std::string& bytes, bool files = true)
{
    Reference r;
    // wxLogNull silences wx logging while it lives, so damaged documents do not spill the loader's
    // error messages into the test output.
    wxLogNull quiet;
    wxXmlDocument doc;
    if (!files) {
        wxMemoryInputStream in(bytes.data(), bytes.size());
        // Flags 0 leave out wxXMLDOC_KEEP_WHITESPACE_NODES, so the loader drops white-space-only
        // text, and the readers' indented output has to do the same; a load that succeeds without
        // a root still counts as refused.
        r.loaded = doc.Load(in, "UTF-8", 0) && doc.GetRoot();
        if (!r.loaded)
            return r;
        r.counted = QBOnline::ReadQueryNumResults(doc, r.count);
        wxMemoryOutputStream out;
        // An indentation step of 2 is the layout that the readers' indented output must reproduce
        // byte for byte.
        EXPECT_TRUE(doc.Save(out, 2));
        // The memory stream's size is known only after saving, so the string is sized first and
        // the bytes are then copied in.
        r.saved.resize(out.GetSize());
        out.CopyTo(r.saved.data(), r.saved.size());
        return r;
    }
    TempDir dir;
    // A fresh TempDir for each call holds this document's in.xml and out.xml.
    WriteFileBytes(dir.file("in.xml"), bytes);
    r.loaded = doc.Load(wxString::FromUTF8(dir.file("in.xml")), "UTF-8", 0) && doc.GetRoot();
    if (!r.loaded)
        return r;
    r.counted = QBOnline::ReadQueryNumResults(doc, r.count);
    EXPECT_TRUE(doc.Save(wxString::FromUTF8(dir.file("out.xml")), 2));
    r.saved = ReadFileBytes(dir.file("out.xml"));
    return r;
}

// Which reader is expected to take a document: Plain means the plain scanner takes it (and expat
// too), Expat means only expat does, and Loader means neither does, leaving it to the wx loader.
enum class Path { Plain, Expat, Loader };

// Checks that every reader that takes the document agrees with the loader, and which one takes it.
void ExpectSameAsLoader(const std::string& what, const std::string& bytes, Path expected)
{
    SCOPED_TRACE(what);
    wxLogNull quiet; // the count's debug lines
    // The reference goes through files here; only the damage test uses memory streams.
    const Reference ref = LoadWithToolkit(bytes);

    XMLAnswerFacts facts;
    std::string indented;
    const bool plain = tk::detail::ScanPlainXML(bytes, facts, &indented);
    // Runs once for each reader that accepted the document. The loader must have taken it too, the
    // indented text must equal the loader's saved bytes, and the count derived from the three
    // facts through the string overload must match what the document overload found on the loaded
    // tree. An ASSERT inside the lambda leaves only the lambda.
    const auto check = [&](const char* reader) {
        SCOPED_TRACE(reader);
        ASSERT_TRUE(ref.loaded) << "a reader took a document the loader refuses";
        EXPECT_EQ(indented, ref.saved);
        // Starts at -1, not the reference's 0, so the string overload must also write the same
        // count value that the document overload did.
        int count = -1;
        const bool counted = QBOnline::ReadQueryNumResults(wxString::FromUTF8(facts.rootName),
                                                           wxString::FromUTF8(facts.responseName),
                                                           wxString::FromUTF8(facts.maxResults), count);
        EXPECT_EQ(counted, ref.counted);
        EXPECT_EQ(count, ref.count);
        // Without the output string the same facts come out.
        XMLAnswerFacts alone;
        EXPECT_TRUE(tk::ReadXMLAnswer(bytes, alone, nullptr));
        EXPECT_EQ(alone.rootName, facts.rootName);
        EXPECT_EQ(alone.responseName, facts.responseName);
        EXPECT_EQ(alone.maxResults, facts.maxResults);
    };
    if (plain)
        check("plain scanner");
    // Cleared so that each reader's output is judged on its own.
    indented.clear();
    const bool expat = tk::detail::ParseXMLWithExpat(bytes, facts, &indented);
    if (expat)
        check("expat");
    indented.clear();
    const bool either = tk::ReadXMLAnswer(bytes, facts, &indented);
    // ReadXMLAnswer must take a document exactly when at least one of the two readers does.
    EXPECT_EQ(either, plain || expat);
    if (either)
        check("ReadXMLAnswer");

    // Plain also demands expat, so every document the plain scanner takes is one that expat takes
    // as well; Loader only checks that ReadXMLAnswer refuses.
    switch (expected) {
    case Path::Plain:
        EXPECT_TRUE(plain);
        EXPECT_TRUE(expat);
        break;
    case Path::Expat:
        EXPECT_FALSE(plain);
        EXPECT_TRUE(expat);
        break;
    case Path::Loader:
        EXPECT_FALSE(either);
        break;
    }
}

// The same declaration the saver writes, with a line end after it, used as a prefix by several
// cases.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

struct Case {
    const char* what;
    std::string bytes;
    Path path;
};

TEST(XMLAnswerTest, HandMadeDocumentsGiveWhatTheLoaderSaves)
{
    // A two-record query page that mixes every predefined entity, decimal and hexadecimal
    // character references, an escaped CR and raw multi-byte UTF-8 in its text.
    const std::string page =
        kDeclaration +
        "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"T\">\n"
        "  <QueryResponse startPosition=\"1\" maxResults=\"2\">\n"
        "    <Customer domain=\"QBO\" sparse=\"false\"><Id>1</Id>"
        "<DisplayName>Ann &amp; Bob &lt;&quot;x&quot;&gt; &apos;y&apos;</DisplayName></Customer>\n"
        "    <Customer><Id>2</Id><Notes>line&#13;\nnext &#x1F600; \xF0\x9F\x98\x80 Caf\xC3\xA9</Notes>"
        "</Customer>\n  </QueryResponse>\n</IntuitResponse>\n";
    // The cases run in three groups by expected path: first those the plain scanner takes, then
    // those left to expat, then those every fast reader refuses.
    const std::vector<Case> cases = {
        {"a query page", page, Path::Plain},
        {"no declaration, one line", "<IntuitResponse><QueryResponse maxResults=\"7\"/></IntuitResponse>",
         Path::Plain},
        {"declaration without encoding", "<?xml version=\"1.0\"?><a>x</a>", Path::Plain},
        {"line break after <?xml: the loader keeps its defaults",
         "<?xml\n\n version=\"1.0\" encoding=\"Utf-8\"?>\n<a>x</a>", Path::Plain},
        {"tab after <?xml", "<?xml\tversion='1.0' encoding='utf-8'?><a>x</a>", Path::Plain},
        {"declaration in single quotes, lower-case encoding",
         "<?xml version='1.0' encoding='utf-8'?>\r\n<a b='1'>x</a>", Path::Plain},
        {"empty query answer", kDeclaration + "<IntuitResponse time=\"T\"><QueryResponse/></IntuitResponse>",
         Path::Plain},
        {"maxResults not a number", "<IntuitResponse><QueryResponse maxResults=\"1x\"/></IntuitResponse>",
         Path::Plain},
        {"maxResults with spaces", "<IntuitResponse><QueryResponse maxResults=\" 12 \"/></IntuitResponse>",
         Path::Plain},
        {"maxResults on a later element",
         "<IntuitResponse><Other/><QueryResponse maxResults=\"3\"/></IntuitResponse>", Path::Plain},
        {"another root", "<Other><QueryResponse maxResults=\"3\"/></Other>", Path::Plain},
        {"company information",
         "<IntuitResponse><CompanyInfo><CompanyName>O'Brien &amp; Sons</CompanyName>"
         "</CompanyInfo></IntuitResponse>",
         Path::Plain},
        {"attributes with tabs, line ends and references",
         "<a x=\"1\t2\n3\r\n4\r5\" y=\"&#9;&#10;&#13;&lt;&gt;&amp;&quot;\" z='\"'>t</a>", Path::Plain},
        {"namespaces and prefixed names",
         "<q:a xmlns:q=\"urn:q\" xmlns=\"urn:d\"><q:b q:c=\"1\">t</q:b><d.e-f_g>u</d.e-f_g></q:a>",
         Path::Plain},
        {"white space in tags", "<a  x = \"1\"\n\ty='2' ><b\n/><c></c ></a >", Path::Plain},
        {"mixed content", "<a>one<b>two</b>three<c/>four</a>", Path::Plain},
        {"text with markup characters", "<a>x &gt; y ]] &amp;&amp; z</a>", Path::Plain},
        {"text ending in white space", "<a>x  \n  </a>", Path::Plain},
        {"only white space between elements", "<a>\n  <b>\r\n   </b>\t<c/> </a>", Path::Plain},
        {"a reference first", "<a>&amp; more</a>", Path::Plain},
        {"control characters 0x7F to 0x9F", "<a>\x7F\xC2\x80\xC2\x9F</a>", Path::Plain},
        {"a large character reference", "<a>&#1114111;&#x10FFFF;</a>", Path::Plain},
        {"deep nesting",
         [] {
             // Builds 200 nested elements, e0 outermost to e199 innermost, around the single text
             // x, to check that depth alone does not turn a reader away.
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "<e" + std::to_string(i) + ">";
             s += "x";
             for (int i = 199; i >= 0; --i)
                 s += "</e" + std::to_string(i) + ">";
             return s;
         }(),
         Path::Plain},
        // Left to expat.
        {"leading white space before text", "<a>  x</a>", Path::Expat},
        {"a line end before text", "<a>\n    x\n  </a>", Path::Expat},
        {"a white space reference first", "<a>&#32;x</a>", Path::Expat},
        {"comments", "<!-- top --><a><!-- in a -->x<!--y--><b/></a><!-- after -->", Path::Expat},
        {"processing instructions", "<?pi one two?><a><?target data here?>x</a>", Path::Expat},
        {"CDATA sections", "<a><![CDATA[ <b> & ]] \r\n ]]>x<![CDATA[]]><b/><![CDATA[  ]]></a>", Path::Expat},
        {"a byte-order mark", "\xEF\xBB\xBF<a>x</a>", Path::Expat},
        {"names outside ASCII", "<\xC3\xA9l\xC3\xA9ment attr\xC3\xAD=\"1\">x</\xC3\xA9l\xC3\xA9ment>",
         Path::Expat},
        {"CR alone and CR LF in text", "<a>x\ry\r\nz\r</a>", Path::Plain},
        {"version 1.1 is not plain", "<?xml version=\"1.1\"?><a>x</a>", Path::Expat},
        // Left to the loader: expat refuses them, or the loader keeps more than the writer knows.
        {"a document type", "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", Path::Loader},
        {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>", Path::Loader},
        {"unclosed", "<a><b></a>", Path::Loader},
        {"text after the root", "<a/>x", Path::Loader},
        {"two roots", "<a/><b/>", Path::Loader},
        {"empty", "", Path::Loader},
        {"undefined entity", "<a>&nbsp;</a>", Path::Loader},
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", Path::Loader},
        {"]]> in text", "<a>x]]>y</a>", Path::Loader},
        {"a control character", std::string("<a>x\x01y</a>"), Path::Loader},
        {"broken UTF-8", "<a>\xC3(</a>", Path::Loader},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", Path::Loader},
        {"less-than in an attribute", "<a x=\"<\"/>", Path::Loader},
        {"a reference to a non-character", "<a>&#0;</a>", Path::Loader},
        {"upper-case X in a reference", "<a>&#X41;</a>", Path::Loader},
        {"an empty root and another element", "<a/><b/>", Path::Loader},
    };
    // Each case runs under its own trace, so a failure names its case.
    for (const Case& c : cases)
        ExpectSameAsLoader(c.what, c.bytes, c.path);
}

// The loader hands expat its input in pieces of 1024 bytes, and drops a leading piece of text that
// is white space only: text that starts with white space near a piece boundary is where a reader
// that split the input differently would go wrong.
TEST(XMLAnswerTest, TextAcrossTheLoadersInputPiecesMatches)
{
    // For each boundary, shifts from -12 to 4 place the second element's text from 12 bytes before
    // the boundary to 4 bytes after it; for boundary 1024 that is textAt 1012 through 1028.
    for (size_t boundary : {1024u, 2048u, 4096u}) {
        for (int shift = -12; shift <= 4; ++shift) {
            // The text of the second p starts at byte textAt.
            const size_t textAt = static_cast<size_t>(static_cast<int>(boundary) + shift);
            std::string doc = "<r><q>";
            // The closing "</q><p>" adds 7 bytes, so padding stops once the document is 7 bytes
            // short of textAt: for textAt 1012, "<r><q>" (6 bytes) grows to 1005 and then reaches
            // 1012.
            while (doc.size() + 7 < textAt)
                doc += 'x';
            doc += "</q><p>";
            // Guards the padding arithmetic; textAt is at least 1012, far above the 13 bytes of
            // the unpadded prefix.
            ASSERT_EQ(doc.size(), textAt);
            // Ten spaces lead the text, so its white-space-only start can fall into a piece of its
            // own on the loader's side; leading white space before text sends the document to
            // expat, as in the hand-made cases.
            doc += "          X  Y\n  Z</p><p>abc   </p></r>";
            ExpectSameAsLoader("text at " + std::to_string(textAt), doc, Path::Expat);
        }
    }
}

// Random damage to documents: whatever a fast reader takes, the loader takes and saves alike, and
// whatever the loader refuses, the fast readers refuse.
TEST(XMLAnswerTest, DamagedDocumentsAreNeverTakenWhenTheLoaderRefusesThem)
{
    // One seed is shaped like a query answer, and one carries a comment, CDATA and a processing
    // instruction, so the damage reaches both the plain path and the features only expat handles.
    const std::vector<std::string> seeds = {
        kDeclaration + "<IntuitResponse time=\"T\"><QueryResponse maxResults=\"12\"><C a=\"1\" b='2'>"
                       "<N>A &amp; B &#233;</N><M>x</M><E/></C></QueryResponse></IntuitResponse>",
        "<a x=\"1\">\n  <b>t\xC3\xA9xt</b>\n  <!-- c --><![CDATA[d]]><?p q?>\n</a>",
    };
    // Markup characters, quotes, white space, letters, digits and some non-ASCII bytes, so that
    // edits can break syntax, references and encoding alike.
    const std::string alphabet = "<>/&;#x\"'= \n\r\t!?-[]abAB09\xC3\xA9\x80\xEF";
    // A fixed seed makes the 5000 damaged documents the same on every run, so any failure repeats.
    std::mt19937 random(7);
    int taken = 0, refused = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string doc = seeds[static_cast<size_t>(round) % seeds.size()];
        // Each round makes one to three edits.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The seeds are far longer than three bytes, so three erasures never empty doc and the
            // modulo never divides by zero.
            const size_t at = random() % doc.size();
            const char c = alphabet[random() % alphabet.size()];
            // Replace, insert and erase are each chosen with a chance of one third.
            switch (random() % 3) {
            case 0:
                doc[at] = c;
                break;
            case 1:
                doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                doc.erase(at, 1);
                break;
            }
        }
        // Memory streams, which the loader reads the same way as files, keep the 5000 rounds fast.
        const Reference ref = LoadWithToolkit(doc, false);
        XMLAnswerFacts facts;
        std::string indented;
        // Reader 0 is the plain scanner and reader 1 is expat; only their indented output is
        // compared here, not the facts.
        for (int reader = 0; reader < 2; ++reader) {
            indented.clear();
            const bool ok = reader == 0 ? tk::detail::ScanPlainXML(doc, facts, &indented)
                                        : tk::detail::ParseXMLWithExpat(doc, facts, &indented);
            if (!ok)
                continue;
            // A reader that takes what the loader refuses fails the test at once, printing the
            // damaged document.
            ASSERT_TRUE(ref.loaded) << "reader " << reader << " took a document the loader refuses:\n" << doc;
            ASSERT_EQ(indented, ref.saved) << "reader " << reader << " on:\n" << doc;
        }
        (ref.loaded ? taken : refused) += 1;
    }
    // The damage must leave both kinds of document, or the test proves little.
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
