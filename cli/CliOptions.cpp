/*
 * Turns the argument list into a CliOptions in stages: a scan for --help, --version and
 * --help-book-path that wins wherever they stand, then one pass over the words that takes the
 * command, options and their values, then checks that each option belongs to the chosen command
 * and that required ones are present. Options take their value after '=' or as the next argument,
 * and the value options other than --type and --id may be given once. Any error leaves a message
 * in error and returns false with options partly filled. UsageText and VersionText give the texts
 * printed for --help and --version.
 */
#include "cli/CliOptions.h"

#include <algorithm>

#include "BuildSettings.h"
#include "cli/ExitCodes.h"

namespace tk::cli {
namespace {

// Strips spaces, tabs, CR and LF from both ends; text made only of these gives an empty string.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A linear search of the listed commands, used by the cross-command checks after the parsing loop.
bool IsOneOf(Command command, std::initializer_list<Command> allowed)
{
    return std::find(allowed.begin(), allowed.end(), command) != allowed.end();
}

// The command's word for error texts. Help, Version, HelpBookPath and None give an empty string,
// but parsing returns before the only use for the first three and fails earlier on None.
const char* CommandName(Command command)
{
    switch (command) {
    case Command::Companies:
        return "companies";
    case Command::Authorise:
        return "authorise";
    case Command::Backup:
        return "backup";
    case Command::List:
        return "list";
    case Command::Verify:
        return "verify";
    case Command::Prune:
        return "prune";
    case Command::Rebuild:
        return "rebuild";
    case Command::Restore:
        return "restore";
    case Command::Password:
        return "password";
    default:
        return "";
    }
}

// A count for --keep-*: digits only, at most a number no retention could need.
bool ParseCount(const std::string& option, const std::string& text, int& out, std::string& error)
{
    // The checks run left to right and stop at the first failure, so std::stoi sees only one to
    // six digits: it cannot throw, and the int cannot overflow. Surrounding whitespace is trimmed,
    // signs and inner spaces are refused; e.g. "100000" passes, "100001" and "-1" fail, and the
    // error quotes the text as given.
    constexpr int kMost = 100000;
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(t) > kMost) {
        error = option + " needs a whole number from 0 to " + std::to_string(kMost) + ", not '" + text + "'";
        return false;
    }
    out = std::stoi(t);
    return true;
}

} // namespace

// Options are reset first, so nothing from an earlier call survives into this one.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& options, std::string& error)
{
    options = CliOptions();
    // Each of the three scans runs over the whole list before the next, so --help wins over
    // --version, which wins over --help-book-path, whatever else is given; e.g. "backup --bogus
    // -h" returns Help. Only whole words match, so "--help=x" is not help.
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return true;
        }
    }
    for (const auto& arg : args) {
        if (arg == "--version" || arg == "-V") {
            options.command = Command::Version;
            return true;
        }
    }
    for (const auto& arg : args) {
        if (arg == "--help-book-path") {
            options.command = Command::HelpBookPath;
            return true;
        }
    }

    // Which value options have been seen, for once() and for the checks after the loop; plain
    // flags are read back from options instead.
    bool haveCompany = false, haveFormat = false, haveOutput = false, havePasswordFile = false,
         haveBackup = false, haveDaily = false, haveWeekly = false, haveMonthly = false, haveAt = false,
         haveInto = false, haveFrom = false;
    bool haveJobs = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool inlineValue = false;
        // Only words beginning with "--" are split at the first '=': "--format=json" gives arg
        // "--format" and value "json", and "--company=" gives an empty inline value. A short
        // option such as "-h=x" stays whole and ends as unknown.
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                inlineValue = true;
            }
        }
        // Uses the inline value if any, otherwise consumes the next argument by advancing i, so
        // that word is never read as a command or option itself; e.g. "--company backup" takes
        // "backup" as the company name. With no word left it fails.
        auto takeValue = [&](std::string& out) {
            if (inlineValue) {
                out = value;
            } else if (i + 1 < args.size()) {
                out = args[++i];
            } else {
                error = arg + " needs a value";
                return false;
            }
            return true;
        };
        // Called before takeValue, so a repeated option fails even when its value is missing.
        auto once = [&](bool& seen) {
            if (seen) {
                error = arg + " given twice";
                return false;
            }
            seen = true;
            return true;
        };

        // A word without a leading '-', or a lone '-', is the command, or the action right after
        // 'password': "password store" sets the action "store". Any further word after the
        // command, or after the action, is an error, and "store" before "password" is an unknown
        // command.
        if (arg.rfind("-", 0) != 0 || arg == "-") {
            if (options.command == Command::Password && options.passwordAction.empty()) {
                if (arg != "store" && arg != "forget") {
                    error = "password needs 'store' or 'forget', not '" + arg + "'";
                    return false;
                }
                options.passwordAction = arg;
                continue;
            }
            if (options.command != Command::None) {
                error = "unexpected argument '" + arg + "'";
                return false;
            }
            if (arg == "companies")
                options.command = Command::Companies;
            else if (arg == "authorise" || arg == "authorize")
                options.command = Command::Authorise;
            else if (arg == "backup")
                options.command = Command::Backup;
            else if (arg == "list")
                options.command = Command::List;
            else if (arg == "verify")
                options.command = Command::Verify;
            else if (arg == "prune")
                options.command = Command::Prune;
            else if (arg == "rebuild")
                options.command = Command::Rebuild;
            else if (arg == "restore")
                options.command = Command::Restore;
            else if (arg == "password")
                options.command = Command::Password;
            else {
                error = "unknown command '" + arg + "'";
                return false;
            }
            continue;
        }
        // Flags refuse an inline value, so "--raw=no" is an error instead of quietly meaning
        // --raw.
        if (inlineValue &&
            (arg == "--raw" || arg == "--accept-new-name" || arg == "--no-attachments" ||
             arg == "--incremental" || arg == "--json" || arg == "--all" || arg == "--dry-run" ||
             arg == "--yes" || arg == "--password-from-keyring" || arg == "--scheduled")) {
            error = arg + " takes no value";
            return false;
        }
        // The name is trimmed but may end up empty here; only restore, prune, rebuild and backup
        // refuse an empty company below, while list and verify accept none.
        if (arg == "--company") {
            std::string name;
            if (!once(haveCompany) || !takeValue(name))
                return false;
            options.company = Trim(name);
        } else if (arg == "--format") {
            std::string format;
            if (!once(haveFormat) || !takeValue(format))
                return false;
            // Values are compared exactly, so "XML" or "Json" are refused.
            if (format == "xml")
                options.format = Format::Xml;
            else if (format == "json")
                options.format = Format::Json;
            else if (format == "csv")
                options.format = Format::Csv;
            else {
                error = "--format must be xml, json or csv, not '" + format + "'";
                return false;
            }
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--backup") {
            // An empty value such as "--backup=" fails; the stamp is kept untrimmed.
            if (!once(haveBackup) || !takeValue(options.backupStamp))
                return false;
            if (options.backupStamp.empty()) {
                error = "--backup needs a time stamp (see 'tallykeep-cli list')";
                return false;
            }
        } else if (arg == "--at") {
            if (!once(haveAt) || !takeValue(options.atStamp))
                return false;
            if (options.atStamp.empty()) {
                error = "--at needs a time stamp (see 'tallykeep-cli list')";
                return false;
            }
        } else if (arg == "--into") {
            if (!once(haveInto) || !takeValue(options.intoDir))
                return false;
            if (options.intoDir.empty()) {
                error = "--into needs a folder";
                return false;
            }
        } else if (arg == "--from") {
            if (!once(haveFrom) || !takeValue(options.fromStamp))
                return false;
            if (options.fromStamp.empty()) {
                error = "--from needs a time stamp (see 'tallykeep-cli list')";
                return false;
            }
        } else if (arg == "--type" || arg == "--id") {
            // --type and --id may repeat: each use adds one trimmed, non-empty item, and neither
            // goes through once().
            std::string item;
            if (!takeValue(item))
                return false;
            item = Trim(item);
            if (item.empty()) {
                error = arg + " needs a value";
                return false;
            }
            (arg == "--type" ? options.types : options.ids).push_back(item);
        } else if (arg == "--yes") {
            options.yes = true;
        } else if (arg == "--jobs") {
            std::string count;
            if (!once(haveJobs) || !takeValue(count))
                return false;
            // One or two digits from 1 to kMaxJobs: the length limit keeps std::stoi in range and
            // digit-only text keeps it from throwing; "07" gives 7, "0" and "017" fail.
            const std::string t = Trim(count);
            if (t.empty() || t.size() > 2 || t.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(t) < 1 || std::stoi(t) > kMaxJobs) {
                error = "--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                        count + "'";
                return false;
            }
            options.jobs = std::stoi(t);
        } else if (arg == "--all") {
            options.allBackups = true;
        } else if (arg == "--keep-daily" || arg == "--keep-weekly" || arg == "--keep-monthly") {
            // One branch serves all three --keep-* options by binding references to the matching
            // seen flag and field; e.g. "--keep-weekly 4" sets keepWeekly to 4.
            const bool daily = arg == "--keep-daily", weekly = arg == "--keep-weekly";
            bool& seen = daily ? haveDaily : weekly ? haveWeekly : haveMonthly;
            int& keep = daily ? options.keepDaily : weekly ? options.keepWeekly : options.keepMonthly;
            std::string count;
            if (!once(seen) || !takeValue(count) || !ParseCount(arg, count, keep, error))
                return false;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--accept-new-name") {
            options.acceptNewName = true;
        } else if (arg == "--no-attachments") {
            options.noAttachments = true;
        } else if (arg == "--incremental") {
            options.incremental = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--scheduled") {
            options.scheduled = true;
        } else if (arg == "--output") {
            if (!once(haveOutput) || !takeValue(options.outputDir))
                return false;
            if (options.outputDir.empty()) {
                error = "--output needs a folder";
                return false;
            }
        } else if (arg == "--password-file") {
            if (!once(havePasswordFile) || !takeValue(options.passwordFile))
                return false;
            if (options.passwordFile.empty()) {
                error = "--password-file needs a file name";
                return false;
            }
        } else if (arg == "--password-from-keyring") {
            options.passwordFromKeyring = true;
        } else if (arg == "--password" || arg == "-p") {
            // These are recognised only to be refused with a pointer to the ways the password can
            // be given.
            error = "the password is never taken from the command line: use the prompt or --password-file";
            return false;
        } else {
            // Any other word starting with '-', long or short, ends here.
            error = "unknown option '" + arg + "'";
            return false;
        }
    }

    // The checks from here on look at the whole line, so the order of the words on it does not
    // matter.
    if (options.command == Command::None) {
        error = "no command given (companies, authorise, backup, list, verify, prune, rebuild, restore or "
                "password)";
        return false;
    }
    const std::string name = CommandName(options.command);
    const bool backup = options.command == Command::Backup;
    const bool rebuild = options.command == Command::Rebuild;
    const bool restore = options.command == Command::Restore;
    // The commands that work on the output folder and a company's backups; the others refuse
    // --company and --output.
    const bool reads = IsOneOf(options.command, {Command::Backup, Command::List, Command::Verify,
                                                 Command::Prune, Command::Rebuild, Command::Restore});
    if (!reads && (haveCompany || haveOutput)) {
        error =
            "only 'backup', 'list', 'verify', 'prune', 'rebuild' and 'restore' take --company and --output";
        return false;
    }
    const bool prune = options.command == Command::Prune;
    if (!prune && (haveDaily || haveWeekly || haveMonthly)) {
        error = "only 'prune' takes --keep-daily, --keep-weekly and --keep-monthly";
        return false;
    }
    if (!prune && !restore && options.dryRun) {
        error = "only 'prune' and 'restore' take --dry-run";
        return false;
    }
    // options.yes is tested directly since it has no seen flag; a repeated --yes is accepted.
    if (!restore && (haveFrom || !options.types.empty() || !options.ids.empty() || options.yes)) {
        error = "only 'restore' takes --from, --type, --id and --yes";
        return false;
    }
    if (restore) {
        if (options.company.empty()) {
            error = "restore needs --company NAME (see 'tallykeep-cli companies')";
            return false;
        }
        if (!haveFrom) {
            error = "restore needs --from STAMP, the backup to restore from (see 'tallykeep-cli list')";
            return false;
        }
        // --id names records of one type, so it requires exactly one --type; --type alone may
        // repeat.
        if (!options.ids.empty() && options.types.size() != 1) {
            error = "--id needs exactly one --type";
            return false;
        }
    }
    if (prune) {
        if (options.company.empty()) {
            error = "prune needs --company NAME (see 'tallykeep-cli list')";
            return false;
        }
        if (!haveDaily && !haveWeekly && !haveMonthly) {
            error = "prune needs at least one of --keep-daily N, --keep-weekly N and --keep-monthly N";
            return false;
        }
    }
    // These are flags stored straight in options, so each is tested by its value; a repeat of any
    // of them is accepted.
    if (!backup && (options.raw || options.acceptNewName || options.noAttachments || options.incremental ||
                    options.json)) {
        error = "only 'backup' takes --raw, --accept-new-name, --no-attachments, --incremental and --json";
        return false;
    }
    if (!backup && options.scheduled) {
        error = "only 'backup' takes --scheduled";
        return false;
    }
    if (!backup && !rebuild && haveFormat) {
        error = "only 'backup' and 'rebuild' take --format";
        return false;
    }
    if (!rebuild && (haveAt || haveInto)) {
        error = "only 'rebuild' takes --at and --into";
        return false;
    }
    if (rebuild) {
        if (options.company.empty()) {
            error = "rebuild needs --company NAME (see 'tallykeep-cli list')";
            return false;
        }
        if (!haveAt) {
            error = "rebuild needs --at STAMP, the backup to rebuild as of (see 'tallykeep-cli list')";
            return false;
        }
        // Format::None means no --format was given, since every accepted value sets one of the
        // three formats.
        if (options.format == Format::None) {
            error = "rebuild needs --format xml, json or csv";
            return false;
        }
    }
    // backup --all: every stored company rather than the backups of verify --all.
    if (backup && options.allBackups && !haveBackup) {
        options.allBackups = false;
        options.allCompanies = true;
        if (haveCompany) {
            error = "--all and --company exclude each other: --all backs up every stored company";
            return false;
        }
    }
    // Tested after the --all conversion above, since only that sets allCompanies.
    if (haveJobs && !options.allCompanies) {
        error = "only 'backup --all' takes --jobs";
        return false;
    }
    // For verify, --all keeps its meaning of every backup, as allBackups was left untouched.
    if (options.command != Command::Verify && (haveBackup || options.allBackups)) {
        error = "only 'verify' takes --backup and --all";
        return false;
    }
    if (haveBackup && options.allBackups) {
        error = "--backup and --all exclude each other";
        return false;
    }
    // Catches 'password' given without an action word; a wrong action word already failed when it
    // was read.
    if (options.command == Command::Password && options.passwordAction.empty()) {
        error = "password needs 'store' (keep the access-file password in the desktop keyring) or 'forget'";
        return false;
    }
    const bool forget = options.command == Command::Password && options.passwordAction == "forget";
    // 'password forget' and the commands that never open the access file refuse --password-file;
    // e.g. "password forget --password-file f" fails with "'password forget' needs no password".
    if (havePasswordFile && (forget || !IsOneOf(options.command, {Command::Authorise, Command::Backup,
                                                                  Command::Restore, Command::Password}))) {
        error = "'" + name + (forget ? " forget" : "") + "' needs no password";
        return false;
    }
    if (options.passwordFromKeyring) {
        // 'password store' is left out: it takes the password from the prompt or a file in order
        // to put it into the keyring.
        if (!IsOneOf(options.command, {Command::Authorise, Command::Backup, Command::Restore})) {
            error = "only 'authorise', 'backup' and 'restore' take --password-from-keyring";
            return false;
        }
        if (havePasswordFile) {
            error = "--password-file and --password-from-keyring exclude each other";
            return false;
        }
    }
    // Backup needs a company or --all and a format; --raw keeps XML or JSON text as received, so
    // it is refused with CSV.
    if (backup) {
        if (options.company.empty() && !options.allCompanies) {
            error = "backup needs --company NAME or --all (see 'tallykeep-cli companies')";
            return false;
        }
        if (options.format == Format::None) {
            error = "backup needs --format xml, json or csv";
            return false;
        }
        if (options.raw && options.format == Format::Csv) {
            error = "--raw applies to xml and json only";
            return false;
        }
    }
    return true;
}

// The fixed text is joined to ExitCodeTable(), whose std::string result lets + work on the long
// literal; --all is described twice, once for verify and once for backup.
std::string UsageText()
{
    return "Usage:\n"
           "  tallykeep-cli companies\n"
           "  tallykeep-cli authorise [--password-file FILE | --password-from-keyring]\n"
           "  tallykeep-cli backup --company NAME --format xml|json|csv [--raw] [--output DIR]\n"
           "                       [--password-file FILE | --password-from-keyring] [--accept-new-name]\n"
           "                       [--no-attachments] [--incremental] [--json]\n"
           "                       [--scheduled]\n"
           "  tallykeep-cli backup --all [--jobs N] --format xml|json|csv [the options above]\n"
           "  tallykeep-cli list [--company NAME] [--output DIR]\n"
           "  tallykeep-cli verify [--company NAME] [--backup STAMP | --all] [--output DIR]\n"
           "  tallykeep-cli prune --company NAME [--keep-daily N] [--keep-weekly N]\n"
           "                      [--keep-monthly N] [--dry-run] [--output DIR]\n"
           "  tallykeep-cli rebuild --company NAME --at STAMP --format xml|json|csv\n"
           "                        [--output DIR] [--into DIR]\n"
           "  tallykeep-cli restore --company NAME --from STAMP [--type T [--id ID ...]]\n"
           "                        [--dry-run] [--yes] [--output DIR]\n"
           "                        [--password-file FILE | --password-from-keyring]\n"
           "  tallykeep-cli password store [--password-file FILE] | password forget\n"
           "  tallykeep-cli --help | --version | --help-book-path\n"
           "\n"
           "Backs up a QuickBooks Online company without the desktop application, with the same\n"
           "access file, output files and log.\n"
           "\n"
           "Commands:\n"
           "  companies   list the companies stored in the access file\n"
           "  authorise   authorise a new company: prints the address to open in a browser, then\n"
           "              reads the company id and the authorisation code from the terminal\n"
           "  backup      back up one stored company into DIR/<company>/ (default: the desktop\n"
           "              application's output folder)\n"
           "  list        the backups kept in the output folder, newest first, with their verdicts\n"
           "              and kinds (full, or changes of an earlier backup)\n"
           "  verify      re-read a backup (the newest of each company unless --backup or --all)\n"
           "              and check every file against its manifest; changes nothing\n"
           "  prune       delete the backups of one company that the --keep-* options do not keep;\n"
           "              never deletes the newest complete backup, a backup another kept one\n"
           "              builds on, or a backup without a manifest (it may still be running)\n"
           "  rebuild     make the full backup as of the backup STAMP from the full backup its\n"
           "              chain of change backups starts from and the changes in order, then\n"
           "              verify it; reads the company's backups only and writes into a new or\n"
           "              empty folder: --into, by default \"<company> (rebuilt <STAMP>)\" in the\n"
           "              output folder. An XML chain rebuilds as xml, a JSON chain as json or csv\n"
           "  restore     put records of a JSON backup back into the company: creates what was\n"
           "              deleted, sets back what was changed, reactivates what was made inactive\n"
           "              (new records get new Ids; references follow them). Shows the plan and\n"
           "              asks before writing; a run cut short continues where it stopped\n"
           "  password    store: keep the access-file password in the desktop keyring (Secret\n"
           "              Service), checked first; forget: remove it again\n"
           "\n"
           "Options:\n"
           "  --company NAME        the company as listed by 'companies'\n"
           "  --format FORMAT       xml, json or csv\n"
           "  --raw                 keep XML or JSON as received instead of re-indenting it\n"
           "  --output DIR          base output folder\n"
           "  --password-file FILE  read the access-file password from the first line of FILE, which\n"
           "                        must be readable by its owner only (chmod 600); without it the\n"
           "                        password is asked for on the terminal, without echo\n"
           "  --password-from-keyring  take the access-file password from the desktop keyring\n"
           "                        (see 'password store'), for scheduled runs\n"
           "  --accept-new-name     accept and store a company name changed in QuickBooks\n"
           "  --no-attachments      do not download the files of attachments (their records are\n"
           "                        still saved); by default they go into\n"
           "                        <company>-Attachments-<stamp>/ beside the other files\n"
           "  --incremental         save only what changed since the last complete backup of the\n"
           "                        same form (XML or JSON) when QuickBooks still keeps those\n"
           "                        changes (30 days); otherwise a full backup, saying why\n"
           "  --json                backup: print one JSON summary (exit code, verdict, files,\n"
           "                        records, time) on standard output for monitoring; progress and\n"
           "                        messages go to standard error\n"
           "  --scheduled           backup: a run of the nightly schedule (Schedule Nightly Backup in\n"
           "                        the desktop application): keeps its summary (with --all, each\n"
           "                        company's) for the desktop's status bar and shows a desktop\n"
           "                        notification when it fails\n"
           "  --backup STAMP        verify the backup of that time stamp (as 'list' shows it)\n"
           "  --all                 verify every backup\n"
           "  --all                 backup: every company stored in the access file, each as with\n"
           "                        --company, the password asked (or read) once; a table of the\n"
           "                        companies on standard output (with --json one document holding\n"
           "                        each company's summary), progress on standard error. Its exit\n"
           "                        code is the worst of the companies': 0 when all are 0, then 11,\n"
           "                        then any failure (1-10; of several, the first in the access\n"
           "                        file's order), then 130\n"
           "  --jobs N              backup --all: back up N companies at once (1-16, default 1);\n"
           "                        with more than one, a line per company when it starts and ends\n"
           "                        instead of the progress of each\n"
           "  --keep-daily N        prune: keep the newest complete backup of each of the last N\n"
           "                        days that have one\n"
           "  --keep-weekly N       prune: ... of each of the last N ISO weeks (Monday to Sunday)\n"
           "  --keep-monthly N      prune: ... of each of the last N calendar months\n"
           "  --dry-run             prune: show what would be kept and deleted, delete nothing\n"
           "  --at STAMP            rebuild: the backup to rebuild as of (as 'list' shows it)\n"
           "  --into DIR            rebuild: the new or empty folder that receives the rebuilt\n"
           "                        backup\n"
           "  --from STAMP          restore: the backup to restore from (as 'list' shows it)\n"
           "  --type T              restore: only records of this type (repeatable), such as\n"
           "                        Customer or Invoice\n"
           "  --id ID               restore: only the record of this Id in the backup (repeatable;\n"
           "                        with one --type)\n"
           "  --dry-run             restore: show the plan, write nothing\n"
           "  --yes                 restore: write without asking (needed without a terminal)\n"
           "  -h, --help            show this text\n"
           "  -V, --version         show the version\n"
           "  --help-book-path      show where the desktop application's help book is found\n"
           "                        (exit code 1 when it is missing)\n"
           "\n"
           "Apart from the password, a backup asks nothing: when it would need a question answered\n"
           "(a new authorisation, a changed company name) it stops with the exit code below. Ctrl-C\n"
           "stops a backup after the file being written, and prune between two backups; press it\n"
           "again to stop at once (the next prune finishes a backup left half-deleted).\n"
           "\n"
           "Exit codes:\n" +
           ExitCodeTable();
}

// The first literal is wrapped in std::string so the + chain builds a string.
std::string VersionText()
{
    return std::string("tallykeep-cli (Tallykeep) ") + TK_VERSION_STRING + "\nCorvane Software\n";
}

} // namespace tk::cli
