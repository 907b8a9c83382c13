// Answers found by the fuzz target of CSVStore.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/CSVStore.h"
#include "Common/JSONValue.h"
#include "support/TestHome.h"

namespace {

using tk::test::TempDir;
using tk::test::WriteFileBytes;

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

Table TableOf(const CSVStore& store)
{
    Table t{store.GetColumns(), {}};
    for (size_t r = 0; r < store.GetRowCount(); ++r) {
        t.rows.emplace_back();
        for (size_t c = 0; c < t.columns.size(); ++c)
            t.rows.back().emplace_back(store.GetCell(r, c));
    }
    return t;
}

// A member name that occurs twice in one object: the later value replaces the earlier one in its
// place. The file reader (the CSV saver's) used to keep both, so the CSV file had columns and
// values that the JSON loader, and so the JSON file of the same answer, did not have.
TEST(CSVStoreDuplicateMembers, LaterValueReplacesEarlierOneAsInTheJsonDocument)
{
    struct Case {
        const char* json;
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;
    };
    const Case cases[] = {
        {R"({"a":{"x":1},"b":2,"a":"s"})", {"a", "b"}, {{"\"s\"", "2"}}},
        {R"({"a":{"x":1},"a":{"y":2,"x":3}})", {"a/y", "a/x"}, {{"2", "3"}}},
        {R"({"r":[{"k":1,"k":[7,8]}]})", {"r", "r[]/k", "r[]/k[]"}, {{"1", "1", "7"}, {"1", "2", "8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TempDir dir;
        WriteFileBytes(dir.file("response.txt"), c.json);
        CSVStore fromFile;
        ASSERT_TRUE(fromFile.LoadJSONFile(wxString::FromUTF8(dir.file("response.txt"))));
        wxJSONValue root;
        ASSERT_TRUE(wxJSONFile::LoadFromText(c.json, root));
        CSVStore fromDocument;
        ASSERT_TRUE(fromDocument.LoadJSONValue(root));

        const Table file = TableOf(fromFile);
        EXPECT_EQ(file.columns, c.columns);
        EXPECT_EQ(file.rows, c.rows);
        const Table document = TableOf(fromDocument);
        EXPECT_EQ(document.columns, c.columns);
        EXPECT_EQ(document.rows, c.rows);
    }
}

} // namespace
