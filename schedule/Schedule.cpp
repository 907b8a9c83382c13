/*
 * Builds, writes, reads back and removes a company's nightly schedule: a systemd user service and
 * timer, or a crontab line when no user systemd answers, plus the JSON record of the last
 * scheduled run. Install checks the settings with Problem, then either returns CrontabLine or
 * writes the MakeUnits texts into UnitFolder and runs systemctl through Run. Remove and Installed
 * find the same files again through UnitBase, and Installed parses them with ReadService, so
 * EscapeValue and UnescapeValue must stay in step. RecordRun writes one JSON file per company,
 * named by Instance, which NewestRun and Describe read back.
 */
#include "schedule/Schedule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Common/PrivateFiles.h"
#include "verify/Sha256.h"

namespace tk::schedule {
namespace fs = std::filesystem;

namespace {

// ReadService must match this header exactly, with no surrounding spaces, before it reads any key;
// MakeUnits writes the same string.
const char* const kSection = "[X-Tallykeep]";

// Only these three lowercase spellings pass, so "JSON" is rejected both by Problem and by
// ReadService.
bool ValidFormat(const std::string& f)
{
    return f == "xml" || f == "json" || f == "csv";
}

std::string Hex(unsigned char c)
{
    // Four characters and the terminator: byte 0x0a gives "\x0a", always with lowercase digits.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
}

// A value of the [X-Tallykeep] section: one line, backslashes and control bytes escaped.
std::string EscapeValue(std::string_view v)
{
    std::string out;
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is doubled so that a literal "\x41" in a name is written "\\x41" and
        // cannot be read back as an escape; a newline becomes "\x0a", so a value never starts a
        // new key line.
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7f)
            out += Hex(c);
        else
            out += ch;
    }
    return out;
}

std::optional<std::string> UnescapeValue(std::string_view v)
{
    // The inverse of EscapeValue: "\\" gives one backslash and "\xNN" one byte, in either letter
    // case. Any other backslash sequence, a trailing lone one included, makes the value invalid,
    // and ReadService then rejects the whole file.
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\') {
            out += v[i];
            continue;
        }
        if (i + 1 < v.size() && v[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < v.size() && v[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(v[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(v[i + 3]))) {
            // Two hex digits cover 0 to 255, so the cast keeps every byte: "\x0a" gives a newline.
            out += static_cast<char>(std::stoi(std::string(v.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// One word of an ExecStart line: double-quoted with C escapes; "%" and "$" doubled, since systemd
// expands specifiers and environment variables inside quotes as well.
std::string ExecWord(std::string_view w)
{
    // Example: a company named "50% A$" is written "50%% A$$" inside double quotes, which systemd
    // reads back as the original text.
    std::string out = "\"";
    for (const char ch : w) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\')
            out += std::string("\\") + ch;
        else if (c < 0x20 || c == 0x7f)
            out += Hex(c);
        else if (c == '%')
            out += "%%";
        else if (c == '$')
            out += "$$";
        else
            out += ch;
    }
    return out + "\"";
}

// Text in a unit's Description: specifiers doubled, one line.
std::string UnitText(std::string_view t)
{
    // Control bytes become spaces rather than escapes because this text is never read back; "A%B"
    // is written "A%%B".
    std::string out;
    for (const char ch : t) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%')
            out += "%%";
        else if (c < 0x20 || c == 0x7f)
            out += ' ';
        else
            out += ch;
    }
    return out;
}

// One word for /bin/sh in single quotes; "%" escaped for cron, which reads an unescaped one as
// the end of the command.
std::string ShellWord(std::string_view w)
{
    // A single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'. Inside single quotes no other byte needs care from the shell.
    std::string out = "'";
    for (const char ch : w) {
        if (ch == '\'')
            out += "'\\''";
        else if (ch == '%')
            out += "\\%";
        else
            out += ch;
    }
    return out + "'";
}

std::string TwoDigits(int n)
{
    char buf[8];
    // Pads to two digits, so 7 gives "07": the five-character Time value ReadService requires and
    // the timer's OnCalendar both need this.
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// The arguments of the backup and the prune (empty when nothing is pruned), without the program.
std::vector<std::string> BackupArgs(const Nightly& n)
{
    // With Nightly's defaults this gives backup --company <name> --format json --incremental
    // --password-from-keyring --scheduled; raw off and attachments on add nothing.
    std::vector<std::string> a = {"backup", "--company", n.company, "--format", n.format};
    if (n.raw)
        a.push_back("--raw");
    if (n.changesOnly)
        a.push_back("--incremental");
    if (!n.attachments)
        a.push_back("--no-attachments");
    if (!n.outputDir.empty()) {
        a.push_back("--output");
        a.push_back(n.outputDir);
    }
    // Added to every scheduled backup, whatever the settings.
    a.push_back("--password-from-keyring");
    a.push_back("--scheduled");
    return a;
}

std::vector<std::string> PruneArgs(const Nightly& n)
{
    // All three counts at zero means no prune: the empty list drops the second ExecStart in
    // MakeUnits and the "&&" part in CrontabLine.
    if (n.keepDaily == 0 && n.keepWeekly == 0 && n.keepMonthly == 0)
        return {};
    std::vector<std::string> a = {"prune", "--company", n.company};
    const std::pair<const char*, int> keeps[] = {
        {"--keep-daily", n.keepDaily}, {"--keep-weekly", n.keepWeekly}, {"--keep-monthly", n.keepMonthly}};
    // Zero counts are left out; the defaults give --keep-daily 7 --keep-weekly 5 --keep-monthly
    // 12.
    for (const auto& [option, count] : keeps) {
        if (count > 0) {
            a.push_back(option);
            a.push_back(std::to_string(count));
        }
    }
    // The prune gets the same output folder as the backup, so it looks where the backup wrote.
    if (!n.outputDir.empty()) {
        a.push_back("--output");
        a.push_back(n.outputDir);
    }
    return a;
}

std::string HomeDir()
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, and GLib's own lookup is used instead.
    return home && *home ? home : g_get_home_dir();
}

bool ParseInt(const std::string& text, int low, int high, int& out)
{
    // Digits only and at most four: no sign or space gets through, stoi cannot overflow, and
    // "0007" parses as 7.
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    out = std::stoi(text);
    return out >= low && out <= high;
}

} // namespace

std::string Problem(const Nightly& n)
{
    // Checks run in this order and the first failure is the message; an empty string means the
    // schedule can be written. ReadService reuses this, so a hand-edited file with csv and Raw=yes
    // is rejected.
    if (n.company.empty())
        return "Choose a company.";
    if (!ValidFormat(n.format))
        return "The form must be XML, JSON or CSV.";
    if (n.format == "csv" && n.raw)
        return "CSV files have no raw form.";
    if (n.format == "csv" && n.changesOnly)
        return "Changes-only backups are made as XML or JSON; a CSV backup is always a full one.";
    if (n.hour < 0 || n.hour > 23 || n.minute < 0 || n.minute > 59)
        return "The time of day must be between 00:00 and 23:59.";
    if (n.keepDaily < 0 || n.keepWeekly < 0 || n.keepMonthly < 0 || n.keepDaily > 9999 ||
        n.keepWeekly > 9999 || n.keepMonthly > 9999)
        return "The numbers of backups to keep must be between 0 and 9999.";
    // Only an absolute path is accepted; an empty one means the default folder.
    if (!n.outputDir.empty() && n.outputDir.front() != '/')
        return "The output folder must be a full path.";
    return {};
}

std::string EscapeInstance(std::string_view name)
{
    std::string out;
    // Example: "Acme/Ltd. Co" becomes "Acme-Ltd.\x20Co", and a leading "." becomes "\x2e". Bytes
    // of 0x80 and above are always escaped, so a two-byte UTF-8 letter takes eight bytes.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/')
            out += '-';
        else if ((std::isalnum(c) && c < 0x80) || c == ':' || c == '_' || (c == '.' && i > 0))
            out += static_cast<char>(c);
        else
            out += Hex(c);
    }
    return out;
}

std::string Instance(const std::string& company)
{
    // Unit names, like file names, end at 255 bytes; "tallykeep-backup@" and ".service" take 25.
    constexpr std::size_t kLongest = 200, kKept = 160;
    std::string instance = EscapeInstance(company);
    // A name whose escape fits in 200 bytes is used unchanged.
    if (instance.size() <= kLongest)
        return instance;
    std::size_t cut = kKept;
    // Not inside a "\xNN".
    for (std::size_t back = 1; back <= 3; ++back) {
        if (instance[kKept - back] == '\\') {
            cut = kKept - back;
            break;
        }
    }
    // The suffix is taken from the hash of the whole unescaped name, so two names sharing their
    // first 160 escaped bytes are still told apart by it; the result is at most 160 + 1 + 16 = 177
    // bytes.
    verify::Sha256 hash;
    hash.Update(company.data(), company.size());
    return instance.substr(0, cut) + "_" + hash.HexDigest().substr(0, 16);
}

std::string UnitBase(const std::string& company)
{
    return "tallykeep-backup@" + Instance(company);
}

Units MakeUnits(const Nightly& n, const std::string& cli)
{
    Units u;
    // The service and the timer share one base name, which Remove and Installed compute again from
    // the company to find the files.
    const std::string base = UnitBase(n.company);
    u.serviceName = base + ".service";
    u.timerName = base + ".timer";
    const std::string who = UnitText(n.company);

    std::ostringstream s;
    s << "# Written by Tallykeep (Options > Schedule Nightly Backup...); change or remove the\n"
         "# schedule there. A backup of one company, then a prune of its old backups.\n"
         "[Unit]\n"
         "Description=Tallykeep nightly backup of "
      << who
      << "\n"
         "Documentation=man:tallykeep-cli(1)\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n";
    // The prune runs only after a successful backup: a oneshot's commands stop at the first failure.
    for (const auto& args : {BackupArgs(n), PruneArgs(n)}) {
        // Each non-empty argument list becomes one ExecStart line, backup first; with all keep
        // counts at zero only the backup line is written.
        if (args.empty())
            continue;
        s << "ExecStart=" << ExecWord(cli);
        for (const auto& a : args)
            s << ' ' << ExecWord(a);
        s << '\n';
    }
    // This section repeats the settings for ReadService. Company and Output are escaped so they
    // stay on one line, the other values are written as they are, and Time is always HH:MM.
    s << "\n"
      << kSection << "\n"
      << "Company=" << EscapeValue(n.company) << "\n"
      << "Format=" << n.format << "\n"
      << "Raw=" << (n.raw ? "yes" : "no") << "\n"
      << "Time=" << TwoDigits(n.hour) << ":" << TwoDigits(n.minute) << "\n"
      << "Kind=" << (n.changesOnly ? "changes" : "full") << "\n"
      << "Attachments=" << (n.attachments ? "yes" : "no") << "\n"
      << "KeepDaily=" << n.keepDaily << "\n"
      << "KeepWeekly=" << n.keepWeekly << "\n"
      << "KeepMonthly=" << n.keepMonthly << "\n"
      << "Output=" << EscapeValue(n.outputDir) << "\n";
    u.service = s.str();

    std::ostringstream t;
    // OnCalendar=*-*-* HH:MM:00 fires once a day at that local time, and the [Install] section
    // lets enable hook the timer into timers.target.
    t << "# Written by Tallykeep (Options > Schedule Nightly Backup...). A night missed while the\n"
         "# computer was off is made up at the next start.\n"
         "[Unit]\n"
         "Description=Nightly Tallykeep backup of "
      << who
      << "\n"
         "Documentation=man:tallykeep-cli(1)\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=*-*-* "
      << TwoDigits(n.hour) << ":" << TwoDigits(n.minute)
      << ":00\n"
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
    u.timer = t.str();
    return u;
}

std::optional<Nightly> ReadService(std::string_view text)
{
    Nightly n;
    bool inSection = false, sawCompany = false, sawFormat = false, sawTime = false;
    std::size_t pos = 0;
    // find's npos is clamped to the end, so a last line without a newline is still read, and pos
    // then passes the end, which stops the loop.
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        // CRLF endings are tolerated; blank lines and lines starting with '#' or ';' are skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        // Any section header switches reading on or off, so only keys between [X-Tallykeep] and
        // the next header count; [Unit] and [Service] keys are never parsed.
        if (line[0] == '[') {
            inSection = line == kSection;
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t eq = line.find('=');
        // Keys and values are not trimmed: "Company = X" gives the key "Company " and is passed
        // over as unknown, while a section line with no '=' rejects the whole text.
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        auto yesNo = [&](bool& out) {
            if (value != "yes" && value != "no")
                return false;
            out = value == "yes";
            return true;
        };
        // A repeated key overwrites the earlier value, and any invalid value rejects the whole
        // text instead of falling back to a default.
        bool good = true;
        if (key == "Company") {
            const auto v = UnescapeValue(value);
            good = v && !v->empty();
            if (good)
                n.company = *v;
            sawCompany = good;
        } else if (key == "Format") {
            good = ValidFormat(value);
            n.format = value;
            sawFormat = good;
        } else if (key == "Raw") {
            good = yesNo(n.raw);
        } else if (key == "Attachments") {
            good = yesNo(n.attachments);
        } else if (key == "Time") {
            // Time must be exactly "HH:MM": "2:30" fails on its size, while "02:30" sets hour 2
            // and minute 30.
            good = value.size() == 5 && value[2] == ':' && ParseInt(value.substr(0, 2), 0, 23, n.hour) &&
                   ParseInt(value.substr(3, 2), 0, 59, n.minute);
            sawTime = good;
        } else if (key == "Kind") {
            good = value == "changes" || value == "full";
            n.changesOnly = value == "changes";
        } else if (key == "KeepDaily") {
            good = ParseInt(value, 0, 9999, n.keepDaily);
        } else if (key == "KeepWeekly") {
            good = ParseInt(value, 0, 9999, n.keepWeekly);
        } else if (key == "KeepMonthly") {
            good = ParseInt(value, 0, 9999, n.keepMonthly);
        } else if (key == "Output") {
            const auto v = UnescapeValue(value);
            good = v.has_value();
            if (good)
                n.outputDir = *v;
        }
        // Keys of later versions are passed over.
        if (!good)
            return std::nullopt;
    }
    // Company, Format and Time are required, and other missing keys keep the Nightly defaults, so
    // a file without KeepDaily keeps 7. Problem then rejects combinations such as csv with
    // Kind=changes.
    if (!sawCompany || !sawFormat || !sawTime || !Problem(n).empty())
        return std::nullopt;
    return n;
}

std::string CrontabLine(const Nightly& n, const std::string& cli, const std::string& busAddress)
{
    auto command = [&](const std::vector<std::string>& args) {
        std::string c = ShellWord(cli);
        for (const auto& a : args)
            c += ' ' + ShellWord(a);
        return c;
    };
    // The cron fields are minute, hour, day, month and weekday: 02:30 gives "30 2 * * * ", and
    // cron takes numbers without padding.
    std::string line = std::to_string(n.minute) + " " + std::to_string(n.hour) + " * * * ";
    // The assignment put before the command sets the bus address in the backup command's
    // environment.
    if (!busAddress.empty())
        line += "DBUS_SESSION_BUS_ADDRESS=" + ShellWord(busAddress) + " ";
    line += command(BackupArgs(n));
    const auto prune = PruneArgs(n);
    // "&&" runs the prune only when the backup exits with 0, as the oneshot service stops at its
    // first failed ExecStart.
    if (!prune.empty())
        line += " && " + command(prune);
    return line;
}

std::string UnitFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when it is an absolute path; an unset, empty or relative value
    // falls back to HOME/.config.
    const fs::path base = config && *config == '/' ? fs::path(config) : fs::path(HomeDir()) / ".config";
    return (base / "systemd" / "user").string();
}

RunResult Run(const std::vector<std::string>& argv)
{
    RunResult r;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    // Looks argv[0] up on PATH and captures both outputs; if the program cannot start, status
    // stays -1 and err holds GLib's message.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait,
                      &error)) {
        r.err = error ? error->message : "cannot start " + argv.front();
        g_clear_error(&error);
        return r;
    }
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free(out);
    g_free(err);
    // Status as a shell reports it: a normal exit gives its code, death by a signal gives 128 plus
    // the signal (143 for signal 15), and anything else gives 128.
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + (WIFSIGNALED(wait) ? WTERMSIG(wait) : 0);
    return r;
}

bool UserSystemdRuns()
{
    // Any failure counts as no user systemd, including systemctl being absent, which leaves status
    // at -1.
    return Run({"systemctl", "--user", "show-environment"}).status == 0;
}

namespace {

std::string FirstLine(const RunResult& r)
{
    // stderr is preferred whenever it has text; only its first line is kept, and an empty one
    // becomes "exit status N".
    std::string text = r.err.empty() ? r.out : r.err;
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "exit status " + std::to_string(r.status) : text;
}

std::string When(const Nightly& n)
{
    return TwoDigits(n.hour) + ":" + TwoDigits(n.minute);
}

} // namespace

Outcome Install(const Nightly& n, const std::string& cli)
{
    Outcome o;
    // Settings are checked first, so neither a crontab line nor units are ever built from settings
    // Problem rejects.
    if (const std::string why = Problem(n); !why.empty()) {
        o.message = why;
        return o;
    }
    if (!UserSystemdRuns()) {
        // Without a user systemd nothing is written and the line is handed back for the user to
        // add. The bus address falls back to the per-user socket path built from the uid.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        o.kind = Outcome::CrontabNeeded;
        o.crontabLine = CrontabLine(
            n, cli, bus && *bus ? bus : "unix:path=/run/user/" + std::to_string(getuid()) + "/bus");
        o.message = "No systemd user instance runs here, so nothing was scheduled. Add this line with "
                    "'crontab -e' to back up " +
                    n.company + " every night at " + When(n) +
                    " (cron reaches the desktop keyring only while you are logged in):";
        return o;
    }
    const Units u = MakeUnits(n, cli);
    const fs::path folder = UnitFolder();
    std::error_code ec;
    // A failure here is ignored; the write below then fails and reports the path.
    fs::create_directories(folder, ec);
    std::string error;
    // Each file is replaced whole; the first failure stops here, which can leave the service
    // written without its timer.
    for (const auto& [name, text] : {std::pair{u.serviceName, u.service}, std::pair{u.timerName, u.timer}}) {
        if (!ReplaceFileAtomically(wxString::FromUTF8((folder / name).string()), text, &error)) {
            o.message = "Cannot write " + (folder / name).string() + ": " + error;
            return o;
        }
    }
    // daemon-reload must come before enable so systemd sees the new or changed files; enable --now
    // both links the timer and starts it. argv[2] names the failing step in the message.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"systemctl", "--user", "daemon-reload"},
          std::vector<std::string>{"systemctl", "--user", "enable", "--now", u.timerName}}) {
        const RunResult r = Run(argv);
        if (r.status != 0) {
            o.message = "The schedule was written to " + folder.string() + ", but '" + argv[2] +
                        "' failed: " + FirstLine(r);
            return o;
        }
    }
    o.kind = Outcome::Enabled;
    o.message = n.company + " is backed up every night at " + When(n) + " (" + u.timerName + ").";
    return o;
}

Outcome Remove(const std::string& company)
{
    Outcome o;
    const std::string base = UnitBase(company);
    const fs::path folder = UnitFolder();
    const fs::path service = folder / (base + ".service"), timer = folder / (base + ".timer");
    std::error_code ec;
    // Only when neither file exists is there nothing to do, so a lone service or timer is still
    // cleaned up.
    if (!fs::exists(service, ec) && !fs::exists(timer, ec)) {
        o.message = company + " has no nightly backup scheduled here.";
        return o;
    }
    // The timer is stopped and disabled before its files go, and a failure there leaves both files
    // in place; without a user systemd the files are only deleted.
    const bool systemd = UserSystemdRuns();
    if (systemd) {
        const RunResult r = Run({"systemctl", "--user", "disable", "--now", base + ".timer"});
        if (r.status != 0) {
            o.message = "Cannot stop the schedule of " + company + ": " + FirstLine(r);
            return o;
        }
    }
    for (const auto& file : {timer, service}) {
        // remove returns false without an error for a file that is already gone, so only a real
        // failure stops here.
        if (!fs::remove(file, ec) && ec) {
            o.message = "Cannot delete " + file.string() + ": " + ec.message();
            return o;
        }
    }
    // The reload's result is not checked, since the files are already deleted by now.
    if (systemd)
        Run({"systemctl", "--user", "daemon-reload"});
    o.kind = Outcome::Removed;
    o.message = "The nightly backup of " + company + " is no longer scheduled.";
    return o;
}

std::vector<Nightly> Installed()
{
    std::vector<Nightly> found;
    std::error_code ec;
    // A missing folder sets ec and yields no entries, so the result is then empty.
    for (const auto& entry : fs::directory_iterator(UnitFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tallykeep-backup@", 0) != 0 || entry.path().extension() != ".service")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file counts only when its name is exactly what UnitBase gives for the company it
        // holds, so a renamed or copied file whose settings name another company is left out.
        if (auto n = ReadService(text.str()); n && UnitBase(n->company) + ".service" == name)
            found.push_back(std::move(*n));
    }
    // Sorted by the bytes of the company names.
    std::sort(found.begin(), found.end(),
              [](const Nightly& a, const Nightly& b) { return a.company < b.company; });
    return found;
}

std::string FindCli(const std::string& programDir)
{
    // Checked in order: beside the program, then the build tree's cli folder, then PATH. The first
    // executable found wins and is returned with symbolic links and ".." resolved.
    for (const fs::path& candidate :
         {fs::path(programDir) / "tallykeep-cli", fs::path(programDir) / ".." / "cli" / "tallykeep-cli"}) {
        std::error_code ec;
        if (access(candidate.c_str(), X_OK) == 0)
            return fs::canonical(candidate, ec).string();
    }
    gchar* onPath = g_find_program_in_path("tallykeep-cli");
    std::string found = onPath ? onPath : "";
    g_free(onPath);
    return found;
}

// ---- the last scheduled run ------------------------------------------------------------------

std::string LastRunFolder()
{
    return (fs::path(UserDataDir().utf8_string()) / "Scheduled").string();
}

namespace {

std::string IsoUtc(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // Always UTC with a trailing Z, 20 characters: the exact shape ParseIsoUtc accepts.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool ParseIsoUtc(const std::string& s, std::time_t& out)
{
    std::tm tm{};
    int y, mo, d, h, mi, se;
    char z = 0;
    // The length of 20 and the trailing 'Z' fix the shape, but the ranges are coarse: day 31
    // passes in any month and timegm rolls it over into the next month, and second 60 allows a
    // leap second.
    if (s.size() != 20 ||
        std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &z) != 7 || z != 'Z' ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60 || y < 1970)
        return false;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    out = timegm(&tm);
    return true;
}

} // namespace

bool RecordRun(const std::string& summaryJson, std::time_t finished, std::string& error)
{
    // With exceptions off, bad JSON parses to a discarded value, which is not an object, so it
    // ends in the error branch.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(summaryJson, nullptr, false);
    if (!doc.is_object() || !doc.contains("company") || !doc["company"].is_string()) {
        error = "the summary is not a backup's";
        return false;
    }
    // ordered_json keeps the summary's own key order: "finished" is appended at the end, or
    // replaced in place if the summary already had one.
    doc["finished"] = IsoUtc(finished);
    const std::string company = doc["company"].get<std::string>();
    const wxString folder = wxString::FromUTF8(LastRunFolder());
    // Both the data folder and its Scheduled folder are made private before anything is written.
    if (!EnsurePrivateDir(UserDataDir()) || !EnsurePrivateDir(folder)) {
        error = "cannot create " + folder.utf8_string();
        return false;
    }
    // There is one file per company, named like its unit instance, so each run replaces that
    // company's previous record.
    const std::string path = (fs::path(LastRunFolder()) / (Instance(company) + ".json")).string();
    return ReplaceFileAtomically(wxString::FromUTF8(path), doc.dump(2) + "\n", &error);
}

std::optional<LastRun> ReadRun(std::string_view text)
{
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    LastRun r;
    auto str = [&](const char* key, std::string& out) {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string())
            return false;
        out = it->get<std::string>();
        return true;
    };
    auto flag = [&](const char* key, bool& out) {
        const auto it = doc.find(key);
        if (it != doc.end() && it->is_boolean())
            out = it->get<bool>();
    };
    std::string finished;
    // company, finished and an integer exitCode are required. ok, verified, summary and verdict
    // are optional and keep their defaults when absent or of the wrong type.
    if (!str("company", r.company) || r.company.empty() || !str("finished", finished) ||
        !ParseIsoUtc(finished, r.finished))
        return std::nullopt;
    const auto code = doc.find("exitCode");
    if (code == doc.end() || !code->is_number_integer())
        return std::nullopt;
    r.exitCode = code->get<int>();
    flag("ok", r.ok);
    // ok holds only if the record says so and the exit code is 0, so {"ok":true,"exitCode":2}
    // reads as failed.
    r.ok = r.ok && r.exitCode == 0;
    flag("verified", r.verified);
    str("summary", r.summary);
    str("verdict", r.verdict);
    return r;
}

std::optional<LastRun> NewestRun()
{
    std::optional<LastRun> newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(LastRunFolder(), ec)) {
        // Entries that are not regular files, not .json or over 1 MiB are skipped without being
        // read, as are texts that ReadRun rejects.
        if (entry.path().extension() != ".json" || !entry.is_regular_file(ec) ||
            entry.file_size(ec) > 1 << 20)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto run = ReadRun(text.str());
        // The comparison is strict, so on equal finish times the first record met in directory
        // order is kept.
        if (run && (!newest || run->finished > newest->finished))
            newest = run;
    }
    return newest;
}

std::string Describe(const LastRun& run)
{
    std::tm tm{};
    // The stored UTC time is shown in local time, to the minute.
    localtime_r(&run.finished, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    std::string verdict;
    // A failure carries the exit code and, when present, the summary: "FAILED (exit code 2):
    // <summary>".
    if (run.ok)
        verdict = run.verified ? "verified" : "complete, not verified";
    else
        verdict = "FAILED (exit code " + std::to_string(run.exitCode) + ")" +
                  (run.summary.empty() ? std::string() : ": " + run.summary);
    return std::string("Nightly backup ") + when + ", " + run.company + ": " + verdict;
}

} // namespace tk::schedule
