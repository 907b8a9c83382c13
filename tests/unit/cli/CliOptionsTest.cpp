/*
 * Tests ParseCommandLine, which fills a CliOptions from an argument vector, or returns false and
 * sets an error text when the command line is wrong. Most tests build a table of argument lists
 * with the fields each should produce. Each row is parsed into a fresh CliOptions and checked
 * field by field. The refusal test checks only that the error contains a given fragment, so the
 * wording around it can change freely. Together the rows show that options may come before or
 * after the command word, in either "--name value" or "--name=value" form, and that company names
 * and numbers lose surrounding blanks. Help and version flags win over any other mistake, and
 * UsageText and VersionText are searched for the words they must contain.
 */
#include <gtest/gtest.h>

#include "cli/CliOptions.h"

namespace tk::cli {
namespace {

// One accepted command line and the fields it should yield, filled positionally by aggregate
// initialisation in the order the members are declared.
struct Good {
    std::vector<std::string> args;
    Command command;
    std::string company;
    Format format;
    bool raw;
    std::string output;
    std::string passwordFile;
    bool acceptNewName;
    // Defaulted so rows that give only eight values leave it false; the single row that passes
    // --no-attachments supplies a ninth value of true.
    bool noAttachments = false;
};

TEST(CliOptions, AcceptsEachCommandWithItsOptions)
{
    // Rows mix both option forms and put options before the command, so the parser is shown not to
    // depend on their order. The padded company value comes back trimmed. A company value starting
    // with '-' is taken as that option's value and not read as another option.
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
    // A new CliOptions and error string per row, so a field left set by one row can never make the
    // next row pass.
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        // ASSERT stops at the first refused row and reports its command word with the parser's
        // reason; every row has at least one argument, so args[0] exists.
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

// list and verify share --company and --output, while --backup (a stamp) and --all (allBackups)
// belong to verify alone; fields not given stay empty or false.
TEST(CliOptions, ListAndVerifyTakeTheirOptions)
{
    // Members sharing one declaration, so each row lists company, output and stamp in that order.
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
    // Only the fields these two commands use are compared; the rest are covered by other tests.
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

// Every row names the same company and stamp, so those are checked against constants, and only
// format, output and into vary. The third row pads the company and gives an --into value with an
// embedded space, which is kept whole and not trimmed or split.
TEST(CliOptions, RebuildTakesItsStampFormAndFolders)
{
    const struct {
        std::vector<std::string> args;
        Format format;
        std::string output, into;
    } cases[] = {
        {{"rebuild", "--company", "A", "--at", "2026-12-15-200452", "--format", "json"},
         Format::Json,
         "",
         ""},
        {{"rebuild", "--format=csv", "--at=2026-12-15-200452", "--company=A", "--output", "/b", "--into",
          "/r"},
         Format::Csv,
         "/b",
         "/r"},
        {{"rebuild", "--company", " A ", "--at", "2026-12-15-200452", "--format", "xml", "--into=/r x"},
         Format::Xml,
         "",
         "/r x"},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.args, options, error)) << error;
        EXPECT_EQ(options.command, Command::Rebuild);
        EXPECT_EQ(options.company, "A");
        EXPECT_EQ(options.atStamp, "2026-12-15-200452");
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(options.outputDir, c.output);
        EXPECT_EQ(options.intoDir, c.into);
    }
}

// A count not given stays -1, while an explicit 0 is kept as 0, so "unset" and "keep none" stay
// distinct. " 12 " is trimmed and read as 12.
TEST(CliOptions, PruneTakesItsCountsAndDryRun)
{
    const struct {
        std::vector<std::string> args;
        int daily, weekly, monthly;
        bool dryRun;
    } cases[] = {
        {{"prune", "--company", "A", "--keep-daily", "7"}, 7, -1, -1, false},
        {{"prune", "--company=A", "--keep-weekly=0", "--dry-run"}, -1, 0, -1, true},
        {{"prune", "--keep-monthly", " 12 ", "--company", "A", "--keep-daily", "0", "--keep-weekly", "4",
          "--output", "/b"},
         0,
         4,
         12,
         false},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.args, options, error)) << error;
        EXPECT_EQ(options.command, Command::Prune);
        EXPECT_EQ(options.company, "A");
        // The three counts are compared as one vector, so a failing row prints all three at once
        // in daily, weekly, monthly order.
        EXPECT_EQ(std::vector<int>({options.keepDaily, options.keepWeekly, options.keepMonthly}),
                  std::vector<int>({c.daily, c.weekly, c.monthly}));
        EXPECT_EQ(options.dryRun, c.dryRun);
    }
}

// --id may repeat and collects values in the order given, whatever the form: "12" then "--id=13"
// gives {"12", "13"}. --dry-run and --yes can be combined on restore, and the password file is
// accepted here as it is for backup.
TEST(CliOptions, RestoreTakesItsBackupTypesIdsAndConfirmation)
{
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"restore", "--company", " Acme ", "--from=2026-12-15-200452", "--type",
                                  "Invoice", "--id", "12", "--id=13", "--dry-run", "--yes", "--output", "/b",
                                  "--password-file", "/p"},
                                 options, error))
        << error;
    EXPECT_EQ(options.command, Command::Restore);
    EXPECT_EQ(options.company, "Acme");
    EXPECT_EQ(options.fromStamp, "2026-12-15-200452");
    EXPECT_EQ(options.types, std::vector<std::string>{"Invoice"});
    EXPECT_EQ(options.ids, (std::vector<std::string>{"12", "13"}));
    EXPECT_TRUE(options.dryRun && options.yes);
    EXPECT_EQ(options.outputDir, "/b");
    EXPECT_EQ(options.passwordFile, "/p");
}

// The same CliOptions is reused across three parses. The last one reports an empty passwordFile,
// so the "/p" from the first call does not carry over into a later parse.
TEST(CliOptions, PasswordStoreAndForgetAndTheKeyringAsPasswordSource)
{
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"password", "store", "--password-file", "/p"}, options, error)) << error;
    EXPECT_EQ(options.command, Command::Password);
    EXPECT_EQ(options.passwordAction, "store");
    EXPECT_EQ(options.passwordFile, "/p");
    ASSERT_TRUE(ParseCommandLine({"password", "forget"}, options, error)) << error;
    EXPECT_EQ(options.passwordAction, "forget");
    ASSERT_TRUE(ParseCommandLine({"backup", "--company", "A", "--format", "json", "--password-from-keyring"},
                                 options, error))
        << error;
    EXPECT_TRUE(options.passwordFromKeyring);
    EXPECT_TRUE(options.passwordFile.empty());
}

// An unknown option, or even an unknown command word, does not stop help or version from being
// chosen, and the call still returns true. With both -h and --version present this yields Help.
// --help-book-path outranks an unknown option but gives way to -V.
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
    ASSERT_TRUE(ParseCommandLine({"backup", "--help-book-path", "--bogus"}, options, error));
    EXPECT_EQ(options.command, Command::HelpBookPath);
    ASSERT_TRUE(ParseCommandLine({"--help-book-path", "-V"}, options, error));
    EXPECT_EQ(options.command, Command::Version);
}

// With --all, backup sets allCompanies and leaves company empty. --jobs defaults to 1 when absent
// and is trimmed when padded. --json is a separate flag from --format json: the first row has json
// false and the second true.
TEST(CliOptions, BackupAllTakesTheBackupOptionsAndJobs)
{
    const struct {
        std::vector<std::string> args;
        int jobs;
        Format format;
        bool json;
    } cases[] = {
        {{"backup", "--all", "--format", "json"}, 1, Format::Json, false},
        {{"backup", "--format=xml", "--all", "--jobs", "4", "--json"}, 4, Format::Xml, true},
        {{"backup", "--all", "--jobs=16", "--format", "csv", "--no-attachments", "--incremental"},
         16,
         Format::Csv,
         false},
        {{"backup", "--all", "--jobs", " 1 ", "--format", "json", "--password-from-keyring"},
         1,
         Format::Json,
         false},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.args, options, error)) << error;
        EXPECT_EQ(options.command, Command::Backup);
        EXPECT_TRUE(options.allCompanies);
        // The same flag word maps to a different field depending on the command, so backup must
        // never set the verify field.
        EXPECT_FALSE(options.allBackups) << "verify's --all is another option";
        EXPECT_TRUE(options.company.empty());
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(options.json, c.json);
    }
    // verify --all is what it was.
    CliOptions verify;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"verify", "--all"}, verify, error)) << error;
    EXPECT_TRUE(verify.allBackups);
    EXPECT_FALSE(verify.allCompanies);
}

// Each row must be refused, and the reason is matched as a substring of the error. The rows cover:
// a missing or unknown command, a missing required option, a blank company, a duplicated option, a
// missing or empty value, a value on a flag, options the command does not take, options that
// exclude each other, and numbers out of range. The numeric limits shown are 0 to 100000 for the
// keep counts and 1 to 16 for --jobs.
TEST(CliOptions, RefusesWrongCommandLinesWithAReason)
{
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "no command"},
        {{"undo"}, "unknown command 'undo'"},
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
        {{"authorise", "--company", "A"},
         "only 'backup', 'list', 'verify', 'prune', 'rebuild' and 'restore' take"},
        {{"prune", "--company", "A"}, "needs at least one of --keep-daily N"},
        {{"prune", "--keep-daily", "1"}, "prune needs --company NAME"},
        {{"prune", "--company", "A", "--keep-daily", "-1"},
         "needs a whole number from 0 to 100000, not '-1'"},
        {{"prune", "--company", "A", "--keep-weekly=1.5"}, "not '1.5'"},
        {{"prune", "--company", "A", "--keep-monthly", ""}, "not ''"},
        {{"prune", "--company", "A", "--keep-monthly", "100001"}, "from 0 to 100000"},
        {{"prune", "--company", "A", "--keep-daily", "1", "--keep-daily", "2"}, "--keep-daily given twice"},
        {{"prune", "--company", "A", "--keep-daily"}, "--keep-daily needs a value"},
        {{"prune", "--company", "A", "--keep-daily", "1", "--dry-run=yes"}, "--dry-run takes no value"},
        {{"verify", "--keep-weekly", "1"}, "only 'prune' takes --keep-daily"},
        {{"backup", "--company", "A", "--format", "xml", "--dry-run"},
         "only 'prune' and 'restore' take --dry-run"},
        {{"restore", "--from", "2026-12-15-200452"}, "restore needs --company NAME"},
        {{"restore", "--company", "A"}, "restore needs --from STAMP"},
        {{"restore", "--company", "A", "--from", "2026-12-15-200452", "--id", "7"},
         "--id needs exactly one --type"},
        {{"restore", "--company", "A", "--from", "2026-12-15-200452", "--type", "Bill", "--type", "Invoice",
          "--id", "7"},
         "--id needs exactly one --type"},
        {{"restore", "--company", "A", "--from", "2026-12-15-200452", "--yes=no"}, "--yes takes no value"},
        {{"restore", "--company", "A", "--from", "2026-12-15-200452", "--type="}, "--type needs a value"},
        {{"backup", "--company", "A", "--format", "xml", "--yes"},
         "only 'restore' takes --from, --type, --id"},
        {{"restore", "--company", "A", "--from", "2026-12-15-200452", "--keep-daily", "1"},
         "only 'prune' takes --keep-daily"},
        {{"prune", "--company", "A", "--keep-daily", "1", "--all"}, "only 'verify' takes"},
        {{"list", "--format", "xml"}, "only 'backup' and 'rebuild' take --format"},
        {{"rebuild", "--at", "2026-12-15-200452", "--format", "json"}, "rebuild needs --company NAME"},
        {{"rebuild", "--company", "A", "--format", "json"}, "rebuild needs --at STAMP"},
        {{"rebuild", "--company", "A", "--at", "2026-12-15-200452"}, "rebuild needs --format"},
        {{"rebuild", "--company", "A", "--at=", "--format", "xml"}, "--at needs a time stamp"},
        {{"rebuild", "--company", "A", "--at", "2026-12-15-200452", "--format", "json", "--raw"},
         "only 'backup' takes --raw"},
        {{"rebuild", "--company", "A", "--at", "2026-12-15-200452", "--format", "json", "--into="},
         "--into needs a folder"},
        {{"verify", "--at", "2026-12-15-200452"}, "only 'rebuild' takes --at and --into"},
        {{"backup", "--company", "A", "--format", "xml", "--into", "/x"}, "only 'rebuild' takes"},
        {{"backup", "--company", "A", "--format", "xml", "--all"}, "--all and --company exclude each other"},
        {{"backup", "--all", "--company", "A", "--format", "xml"}, "--all and --company exclude each other"},
        {{"backup", "--all"}, "backup needs --format"},
        {{"backup", "--format", "xml", "--jobs", "2"}, "only 'backup --all' takes --jobs"},
        {{"backup", "--company", "A", "--format", "xml", "--jobs", "2"}, "only 'backup --all' takes --jobs"},
        {{"verify", "--all", "--jobs", "2"}, "only 'backup --all' takes --jobs"},
        {{"backup", "--all", "--format", "xml", "--jobs", "0"},
         "--jobs needs a whole number from 1 to 16, not '0'"},
        {{"backup", "--all", "--format", "xml", "--jobs", "17"}, "from 1 to 16, not '17'"},
        {{"backup", "--all", "--format", "xml", "--jobs=-1"}, "not '-1'"},
        {{"backup", "--all", "--format", "xml", "--jobs", "two"}, "not 'two'"},
        {{"backup", "--all", "--format", "xml", "--jobs"}, "--jobs needs a value"},
        {{"backup", "--all", "--format", "xml", "--jobs", "2", "--jobs", "3"}, "--jobs given twice"},
        {{"backup", "--all", "--format", "xml", "--backup", "2026-12-15-200452"}, "only 'verify' takes"},
        {{"backup", "--all=yes", "--format", "xml"}, "--all takes no value"},
        {{"list", "--backup", "2026-12-15-200452"}, "only 'verify' takes"},
        {{"verify", "--backup", "2026-12-15-200452", "--all"}, "exclude each other"},
        {{"verify", "--backup="}, "--backup needs a time stamp"},
        {{"password"}, "password needs 'store'"},
        {{"password", "keep"}, "password needs 'store' or 'forget', not 'keep'"},
        {{"password", "store", "forget"}, "unexpected argument 'forget'"},
        {{"password", "forget", "--password-file", "/p"}, "'password forget' needs no password"},
        {{"password", "store", "--password-from-keyring"}, "only 'authorise', 'backup' and 'restore' take"},
        {{"list", "--password-from-keyring"}, "only 'authorise', 'backup' and 'restore' take"},
        {{"backup", "--company", "A", "--format", "xml", "--password-file", "/p", "--password-from-keyring"},
         "exclude each other"},
        {{"backup", "--company", "A", "--format", "xml", "--password-from-keyring=yes"}, "takes no value"},
        {{"verify", "--all=yes"}, "--all takes no value"},
        {{"companies", "--no-attachments"}, "only 'backup' takes"},
        {{"backup", "--company", "A", "--format", "xml", "--no-attachments=1"},
         "--no-attachments takes no value"},
        {{"backup", "--company", "A", "--format", "xml", "--verbose"}, "unknown option '--verbose'"},
    };
    // Each row gets fresh state, so an error text left by an earlier row cannot satisfy the find
    // below.
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, options, error)) << c.reason;
        // The error is printed on failure so a changed wording shows up at once.
        EXPECT_NE(error.find(c.reason), std::string::npos) << "got: " << error;
        // The one row that passes "--password secret" must not echo the value back. The check runs
        // on every row, but only that row contains the word.
        EXPECT_EQ(error.find("secret"), std::string::npos);
    }
}

// UsageText must name each command, option and listed exit code. Any substring match counts, so
// order and layout are free.
TEST(CliOptions, HelpNamesEveryCommandOptionAndExitCode)
{
    const std::string help = UsageText();
    for (const char* word : {"companies",
                             "authorise",
                             "backup",
                             "--company",
                             "--format",
                             "--raw",
                             "--output",
                             "--password-file",
                             "--accept-new-name",
                             "--no-attachments",
                             "--version",
                             "--help-book-path",
                             "130",
                             "list",
                             "verify",
                             "--backup",
                             "--all",
                             "--jobs",
                             "backup --all",
                             "  10 ",
                             "  11 ",
                             "prune",
                             "--keep-daily",
                             "--keep-weekly",
                             "--keep-monthly",
                             "--dry-run",
                             "rebuild",
                             "--at",
                             "--into",
                             "restore",
                             "--from",
                             "--type",
                             "--id",
                             "--yes"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // VersionText is checked only for a name fragment and a version fragment, not for its full
    // form.
    EXPECT_NE(VersionText().find("Tallykeep"), std::string::npos);
    EXPECT_NE(VersionText().find("1.9"), std::string::npos);
}

} // namespace
} // namespace tk::cli
