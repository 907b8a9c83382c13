/*
 * Tests PageCounter, which counts the records of one saved page while its bytes arrive in pieces,
 * for XML, JSON and CSV. Finish reports whether the text parsed and the count: the query page's
 * records, 1 for company information, and -1 for parsed text that is not a query page, such as a
 * report. Every case is fed in pieces of 1 byte, of 5 bytes and all at once, so no result may
 * depend on where a piece ends. FormOfPath picks the form from the file name's extension.
 */
#include "verify/PageCount.h"

#include <gtest/gtest.h>

using tk::verify::FileForm;
using tk::verify::PageCounter;

namespace {

struct Counted {
    bool parsed;
    std::int64_t records;
    std::string error;
};

// Fed in pieces of `piece` bytes, so that no rule depends on where a read ends.
Counted Count(FileForm form, const std::string& text, std::size_t piece)
{
    auto counter = PageCounter::For(form);
    // The last piece is cut to what is left: 12 bytes in pieces of 5 give Feeds of 5, 5 and 2.
    for (std::size_t i = 0; i < text.size(); i += piece)
        counter->Feed(text.data() + i, std::min(piece, text.size() - i));
    Counted c{};
    // Preset so that a count Finish leaves unset shows as -7.
    c.records = -7;
    c.parsed = counter->Finish(c.records, c.error);
    return c;
}

} // namespace

TEST(PageCountTest, RecordsPerFormWholeAndInPieces)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        FileForm form;
        std::string text;
        bool parsed;
        std::int64_t records;
    };
    // CSV records are told apart by the QueryResponse/<Entity> column: values 1, 1, 2 give 2
    // records, and a quoted field may hold doubled quotes and a line break. A CSV with only a time
    // column is an empty page; one with another column is not a page (-1).
    const std::vector<Case> cases = {
        {"xml page", FileForm::Xml,
         "<?xml version=\"1.0\"?>\n<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"t\">"
         "<QueryResponse startPosition=\"1\" maxResults=\"2\"><Customer><Id>1</Id><Name>A</Name></Customer>"
         "<Customer><Id>2</Id></Customer></QueryResponse></IntuitResponse>",
         true, 2},
        {"xml empty page", FileForm::Xml, "<IntuitResponse><QueryResponse/></IntuitResponse>", true, 0},
        {"xml prefixed names", FileForm::Xml,
         "<q:IntuitResponse xmlns:q=\"u\"><q:QueryResponse><q:Bill/><q:Bill/><q:Bill/></q:QueryResponse>"
         "</q:IntuitResponse>",
         true, 3},
        {"xml company information", FileForm::Xml,
         "<IntuitResponse><CompanyInfo><Id>1</Id></CompanyInfo></IntuitResponse>", true, 1},
        {"xml report", FileForm::Xml, "<Report><Header/><Rows/></Report>", true, -1},
        {"xml cut short", FileForm::Xml, "<IntuitResponse><QueryResponse><Customer>", false, 0},
        {"xml two roots", FileForm::Xml, "<a/><b/>", false, 0},
        {"json page", FileForm::Json,
         R"({"QueryResponse":{"Invoice":[{"Id":"1"},{"Id":"2"},{"Id":"3"}],"startPosition":1,"maxResults":3},"time":"t"})",
         true, 3},
        {"json credit card payments", FileForm::Json,
         R"({"QueryResponse":{"CreditCardPaymentTxn":[{"Id":"1"}],"maxResults":1}})", true, 1},
        {"json empty page", FileForm::Json, R"({"QueryResponse":{},"time":"t"})", true, 0},
        {"json company information", FileForm::Json, R"({"CompanyInfo":{"CompanyName":"A"},"time":"t"})",
         true, 1},
        {"json report", FileForm::Json, R"({"Header":{},"Columns":{},"Rows":{}})", true, -1},
        {"json cut short", FileForm::Json, R"({"QueryResponse":{"Invoice":[{"Id":"1"})", false, 0},
        {"csv page", FileForm::Csv,
         bom + "\"QueryResponse/maxResults\",\"QueryResponse/Invoice\",\"QueryResponse/Invoice[]/Id\","
               "\"QueryResponse/Invoice[]/Line\",\"QueryResponse/Invoice[]/Line[]/Amount\"\r\n"
               "2,1,\"1\",1,10\r\n2,1,\"1\",2,20\r\n2,2,\"2\",1,\"a \"\"quoted\"\"\r\nline\"\r\n",
         true, 2},
        {"csv without byte-order mark", FileForm::Csv, "\"QueryResponse/Item\",\"x\"\r\n1,2\r\n2,3\r\n3,4",
         true, 3},
        {"csv company information", FileForm::Csv,
         bom + "\"CompanyInfo/CompanyName\",\"time\"\r\n\"A\",\"t\"\r\n", true, 1},
        {"csv short line", FileForm::Csv, bom + "\"QueryResponse/Item\",\"x\"\r\n1\r\n", false, 0},
        {"csv open quote", FileForm::Csv, bom + "\"QueryResponse/Item\",\"x\"\r\n1,\"abc\r\n", false, 0},
        {"csv text after quote", FileForm::Csv, bom + "\"QueryResponse/Item\",\"x\"\r\n1,\"a\"b\r\n", false,
         0},
        {"csv position not a number", FileForm::Csv, bom + "\"QueryResponse/Item\",\"x\"\r\nx,1\r\n", false,
         0},
        {"csv empty", FileForm::Csv, "", false, 0},
        {"csv empty page", FileForm::Csv, bom + "\"time\"\r\n\"t\"\r\n", true, 0},
        {"csv of something else", FileForm::Csv, bom + "\"time\",\"x\"\r\n\"t\",1\r\n", true, -1},
    };
    for (const Case& c : cases) {
        // Size + 1 means one Feed with the whole text; 1 byte splits every tag, escape, byte-order
        // mark and CRLF.
        for (std::size_t piece : {std::size_t(1), std::size_t(5), c.text.size() + 1}) {
            const Counted got = Count(c.form, c.text, piece);
            EXPECT_EQ(got.parsed, c.parsed) << c.name << " in pieces of " << piece << ": " << got.error;
            // A refused text must come with an error.
            if (c.parsed)
                EXPECT_EQ(got.records, c.records) << c.name << " in pieces of " << piece;
            else
                EXPECT_FALSE(got.error.empty()) << c.name;
        }
    }
}

TEST(PageCountTest, FormByExtension)
{
    // The extension is matched regardless of case; a name with no dot is Other even if it equals
    // an extension.
    EXPECT_EQ(tk::verify::FormOfPath("a-Customer-2026-12-15-200452-1.XML"), FileForm::Xml);
    EXPECT_EQ(tk::verify::FormOfPath("a.json"), FileForm::Json);
    EXPECT_EQ(tk::verify::FormOfPath("dir/a.csv"), FileForm::Csv);
    EXPECT_EQ(tk::verify::FormOfPath("7-receipt.pdf"), FileForm::Other);
    EXPECT_EQ(tk::verify::FormOfPath("xml"), FileForm::Other);
}
