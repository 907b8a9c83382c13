/*
 * Checks where tk::FindHelpBook looks for the help book, given the program folder. A temporary
 * root stands for the file system, and its "usr/bin" folder is the program folder. The cases show
 * that a book beside the program wins over one in "usr/share/tallykeep". They also show that
 * folders with other names, and a file name in different letter case, are not found.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/HelpBook.h"
#include "support/TestHome.h"

using tk::test::TempDir;

// Each case lays out files under a throw-away root, whose "usr/bin" is the program folder, and
// names the one the lookup must answer ("" for none).
TEST(HelpBook, FoundBesideTheProgramFirstThenInTheInstalledDataFolder)
{
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // In the fourth case only the .zip is answered, even though an .hhp file lies next to it.
    const Case cases[] = {
        {{"usr/bin/Tallykeep.htb"}, "usr/bin/Tallykeep.htb"},
        {{"usr/share/tallykeep/Tallykeep.htb"}, "usr/share/tallykeep/Tallykeep.htb"},
        {{"usr/bin/Tallykeep.htb", "usr/share/tallykeep/Tallykeep.htb"}, "usr/bin/Tallykeep.htb"},
        {{"usr/share/tallykeep/Tallykeep.hhp", "usr/share/tallykeep/Tallykeep.zip"},
         "usr/share/tallykeep/Tallykeep.zip"},
        {{"usr/share/Tallykeep.htb", "usr/tallykeep/Tallykeep.htb", "usr/share/tallykeep/tallykeep.htb"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // A fresh TempDir for each case keeps the files of one case from affecting the next.
        TempDir tmp;
        std::filesystem::create_directories(tmp.file("usr/bin"));
        for (const std::string& f : c.files) {
            std::filesystem::create_directories(std::filesystem::path(tmp.file(f)).parent_path());
            tk::test::WriteFileBytes(tmp.file(f), "book");
        }
        // The expected answer is made absolute under the same root, so the comparison does not
        // depend on where the root was created.
        const std::string expected = c.expected.empty() ? "" : tmp.file(c.expected);
        EXPECT_EQ(tk::FindHelpBook(tmp.file("usr/bin")).utf8_string(), expected)
            << testing::PrintToString(c.files);
    }
}
