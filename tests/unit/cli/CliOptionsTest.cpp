#include <gtest/gtest.h>

#include "cli/CliOptions.h"

namespace tk::cli {
namespace {

struct Good {
    std::vector<std::string> args;
    Command command;
    std::string company;
    Format format;
    bool raw;
    std::string output;
    std::string passwordFile;
    bool acceptNewName;
    bool noAttachments = false;
};

TEST(CliOptions, AcceptsEachCommandWithItsOptions)
{
    const Good cases[] = {
        {{"companies"}, Command::Companies, "", Format::None, false, "", "", false},
        {{"authorise"}, Command::Authorise, "", Format::None, false, "", "", false},
        {{"authorise", "--password-file", "/p"},
         Command::Authorise,
         "",
         Format::None,
         false,
         "",
         "/p",
         false},
        {{"backup", "--company", "Acme Ltd", "--format", "xml"},
         Command::Backup,
         "Acme Ltd",
         Format::Xml,
         false,
         "",
         "",
         false},
        {{"--format=json", "backup", "--company=  Acme  ", "--raw"},
         Command::Backup,
         "Acme",
         Format::Json,
         true,
         "",
         "",
         false},
        {{"backup", "--company", "A", "--format", "csv", "--output", "/b", "--password-file", "/p",
          "--accept-new-name"},
         Command::Backup,
         "A",
         Format::Csv,
         false,
         "/b",
         "/p",
         true},
        {{"backup", "--no-attachments", "--company", "A", "--format", "json"},
         Command::Backup,
         "A",
         Format::Json,
         false,
         "",
         "",
         false,
         true},
        // A company name may look like an option's value only: it is taken as given.
        {{"backup", "--company", "-x-", "--format", "xml"},
         Command::Backup,
         "-x-",
         Format::Xml,
         false,
         "",
         "",
         false},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.args, options, error)) << c.args[0] << ": " << error;
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.company, c.company);
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(options.raw, c.raw);
        EXPECT_EQ(options.outputDir, c.output);
        EXPECT_EQ(options.passwordFile, c.passwordFile);
        EXPECT_EQ(options.acceptNewName, c.acceptNewName);
        EXPECT_EQ(options.noAttachments, c.noAttachments);
    }
}

TEST(CliOptions, ListAndVerifyTakeTheirOptions)
{
    const struct {
        std::vector<std::string> args;
        Command command;
        std::string company, output, stamp;
        bool all;
    } cases[] = {
        {{"list"}, Command::List, "", "", "", false},
        {{"list", "--company", " Acme ", "--output", "/b"}, Command::List, "Acme", "/b", "", false},
        {{"verify"}, Command::Verify, "", "", "", false},
        {{"verify", "--backup=2026-12-15-200452"}, Command::Verify, "", "", "2026-12-15-200452", false},
        {{"verify", "--all", "--company", "A"}, Command::Verify, "A", "", "", true},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.args, options, error)) << c.args[0] << ": " << error;
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.company, c.company);
        EXPECT_EQ(options.outputDir, c.output);
        EXPECT_EQ(options.backupStamp, c.stamp);
        EXPECT_EQ(options.allBackups, c.all);
    }
}

TEST(CliOptions, HelpAndVersionWinOverEverythingElse)
{
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"backup", "--bogus", "--help"}, options, error));
    EXPECT_EQ(options.command, Command::Help);
    ASSERT_TRUE(ParseCommandLine({"nonsense", "-V"}, options, error));
    EXPECT_EQ(options.command, Command::Version);
    ASSERT_TRUE(ParseCommandLine({"-h", "--version"}, options, error));
    EXPECT_EQ(options.command, Command::Help);
}

TEST(CliOptions, RefusesWrongCommandLinesWithAReason)
{
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "no command"},
        {{"restore"}, "unknown command 'restore'"},
        {{"companies", "backup"}, "unexpected argument 'backup'"},
        {{"backup", "--format", "xml"}, "needs --company"},
        {{"backup", "--company", "   ", "--format", "xml"}, "needs --company"},
        {{"backup", "--company", "A"}, "needs --format"},
        {{"backup", "--company", "A", "--format", "pdf"}, "xml, json or csv, not 'pdf'"},
        {{"backup", "--company", "A", "--format", "csv", "--raw"}, "--raw applies to xml and json"},
        {{"backup", "--company", "A", "--company", "B", "--format", "xml"}, "--company given twice"},
        {{"backup", "--company"}, "--company needs a value"},
        {{"backup", "--company", "A", "--format", "xml", "--output="}, "--output needs a folder"},
        {{"backup", "--company", "A", "--format", "xml", "--raw=yes"}, "--raw takes no value"},
        {{"backup", "--company", "A", "--format", "xml", "--password", "secret"},
         "never taken from the command"},
        {{"companies", "--password-file", "/p"}, "needs no password"},
        {{"authorise", "--company", "A"}, "only 'backup', 'list' and 'verify' take"},
        {{"list", "--format", "xml"}, "only 'backup' takes --format"},
        {{"backup", "--company", "A", "--format", "xml", "--all"}, "only 'verify' takes --backup and --all"},
        {{"list", "--backup", "2026-12-15-200452"}, "only 'verify' takes"},
        {{"verify", "--backup", "2026-12-15-200452", "--all"}, "exclude each other"},
        {{"verify", "--backup="}, "--backup needs a time stamp"},
        {{"verify", "--all=yes"}, "--all takes no value"},
        {{"companies", "--no-attachments"}, "only 'backup' takes"},
        {{"backup", "--company", "A", "--format", "xml", "--no-attachments=1"},
         "--no-attachments takes no value"},
        {{"backup", "--company", "A", "--format", "xml", "--verbose"}, "unknown option '--verbose'"},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, options, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << "got: " << error;
        EXPECT_EQ(error.find("secret"), std::string::npos);
    }
}

TEST(CliOptions, HelpNamesEveryCommandOptionAndExitCode)
{
    const std::string help = UsageText();
    for (const char* word : {"companies", "authorise", "backup", "--company", "--format", "--raw", "--output",
                             "--password-file", "--accept-new-name", "--no-attachments", "--version", "130",
                             "list", "verify", "--backup", "--all", "  10 ", "  11 "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_NE(VersionText().find("Tallykeep"), std::string::npos);
    EXPECT_NE(VersionText().find("1.9"), std::string::npos);
}

} // namespace
} // namespace tk::cli
