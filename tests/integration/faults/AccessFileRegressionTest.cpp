// Access files damaged in ways the fuzz target of the access file explores.

#include <gtest/gtest.h>

#include <string>

#include "QBCommon/AccessFile.h"
#include "support/TestHome.h"

namespace {

using tk::test::TempDir;
using tk::test::WriteFileBytes;

// A company name whose quotes never close, followed by many lines, used to be joined with every
// following line again and again (time growing with the square of the line count): a damaged file
// of a few megabytes hung the password check. It loads in one pass, the damaged line on its own.
TEST(AccessFileDamage, UnclosedQuoteBeforeManyLinesLoadsEveryLine)
{
    TempDir dir;
    constexpr size_t kLines = 300000;
    std::string bytes = "xJWqhvdLpsOGSmUwSHuBbuv89DjL4gY45b1E+Xy06ME=\r\n\"Unclosed,AAAA\r\n";
    for (size_t i = 0; i < kLines; ++i)
        bytes += "\"Company " + std::to_string(i) + "\",QUJD\r\n";
    WriteFileBytes(dir.file(AccessFile::FileName), bytes);

    AccessFile file(wxString::FromUTF8(dir.path()));
    ASSERT_TRUE(file.Load("client"));
    const wxArrayString& names = file.GetCompanyNames();
    ASSERT_EQ(names.size(), kLines + 1);
    EXPECT_EQ(names[0], "Unclosed,AAAA");
    EXPECT_EQ(names[1], "Company 0");
    EXPECT_EQ(names[kLines], wxString::Format("Company %zu", kLines - 1));
}

} // namespace
