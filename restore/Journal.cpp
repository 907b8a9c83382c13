// The restore journal: reading it back strictly, and appending to it safely.

#include "restore/Journal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "verify/Sha256.h"

namespace tk::restore {

namespace {

// ReadJournal refuses a header whose "journal" member is not exactly this text.
constexpr const char* kJournalName = "Tallykeep restore";
// A header with any other format number is refused as coming from a newer version.
constexpr int kFormat = 1;

// True for a string member even when it is empty; callers that need text also test
// Text(...).empty().
bool IsText(const nlohmann::json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string();
}

// Empty both when the member is missing and when it is not a string, so a single emptiness test
// covers both cases.
std::string Text(const nlohmann::json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsAction(const std::string& action)
{
    return action == "create" || action == "update" || action == "reactivate";
}

std::string SystemError(int code)
{
    return std::strerror(code);
}

// One entry line, checked; `where` names the line in messages.
bool ReadEntry(const nlohmann::json& line, JournalState& state, const std::string& where, std::string& error)
{
    // Entries must count up without gaps from the last one read. After the header lastSeq is 0, so
    // the first entry must be 1, and an entry numbered 3 that follows 1 is refused with "entry 2
    // expected".
    const auto seq = line.find("seq");
    if (seq == line.end() || !seq->is_number_integer() || seq->get<std::int64_t>() != state.lastSeq + 1) {
        error = where + " is out of sequence (entry " + std::to_string(state.lastSeq + 1) + " expected).";
        return false;
    }
    const std::string entry = Text(line, "entry");
    // An intent needs every text member non-empty, a known action and an object for "match". Only
    // then is it added as an Open write and the sequence advanced.
    if (entry == "intent") {
        JournalWrite write;
        write.seq = seq->get<std::int64_t>();
        write.entity = Text(line, "entity");
        write.backupId = Text(line, "backupId");
        write.action = Text(line, "action");
        write.sent = Text(line, "sent");
        write.digest = Text(line, "digest");
        const auto match = line.find("match");
        if (write.entity.empty() || write.backupId.empty() || !IsAction(write.action) || write.sent.empty() ||
            write.digest.empty() || match == line.end() || !match->is_object()) {
            error = where + " is an intent with a missing or wrong member.";
            return false;
        }
        write.match = *match;
        state.writes.push_back(std::move(write));
        state.lastSeq = state.writes.back().seq;
        return true;
    }
    if (entry != "done" && entry != "failed" && entry != "resolved") {
        error = where + " is of no known kind.";
        return false;
    }
    const auto of = line.find("of");
    JournalWrite* write = nullptr;
    // "of" is matched against the seq of the intents read so far. The sequence check keeps those
    // numbers unique, so at most one write matches.
    if (of != line.end() && of->is_number_integer()) {
        for (JournalWrite& w : state.writes) {
            if (w.seq == of->get<std::int64_t>())
                write = &w;
        }
    }
    // An outcome is taken only for a write that is still Open. A second outcome for the same
    // intent, or one naming an entry that is not an intent, makes the whole journal untrusted.
    if (!write || write->state != JournalWrite::State::Open) {
        error = where + " gives the outcome of a write that is not waiting for one.";
        return false;
    }
    if (entry == "done") {
        // "done" needs a non-empty Id, and a syncToken that is a string but may be empty.
        if (!IsText(line, "id") || Text(line, "id").empty() || !IsText(line, "syncToken")) {
            error = where + " records a write without the Id written.";
            return false;
        }
        write->state = JournalWrite::State::Done;
        write->id = Text(line, "id");
        write->syncToken = Text(line, "syncToken");
    } else if (entry == "failed") {
        if (!IsText(line, "code") || !IsText(line, "message")) {
            error = where + " records a fault without its code and message.";
            return false;
        }
        write->state = JournalWrite::State::Failed;
        // The fault is kept as the code and message joined by one space, the same form Failed uses
        // in memory.
        write->fault = Text(line, "code") + " " + Text(line, "message");
    } else {
        const auto found = line.find("found");
        // "resolved" must say found as a boolean and, when found, give a non-empty Id. Found marks
        // the write Done without a SyncToken; not found marks it NotApplied and any Id is ignored.
        if (found == line.end() || !found->is_boolean() || (found->get<bool>() && Text(line, "id").empty())) {
            error = where + " settles a write without saying whether it was found.";
            return false;
        }
        if (found->get<bool>()) {
            write->state = JournalWrite::State::Done;
            write->id = Text(line, "id");
        } else {
            write->state = JournalWrite::State::NotApplied;
        }
    }
    state.lastSeq = seq->get<std::int64_t>();
    return true;
}

} // namespace

// Scans every write and keeps the last successful create of this entity and backup Id, so the
// newest Id wins. Empty when there is none.
std::string JournalState::NewIdOf(const std::string& entity, const std::string& backupId) const
{
    // The latest creation wins: a record created, deleted again and recreated by a later run is
    // known under its newest Id.
    std::string id;
    for (const JournalWrite& w : writes) {
        if (w.action == "create" && w.state == JournalWrite::State::Done && w.entity == entity &&
            w.backupId == backupId)
            id = w.id;
    }
    return id;
}

// The pointers point into `writes` and stay valid only until that vector grows.
std::vector<const JournalWrite*> JournalState::Open() const
{
    std::vector<const JournalWrite*> open;
    for (const JournalWrite& w : writes) {
        if (w.state == JournalWrite::State::Open)
            open.push_back(&w);
    }
    return open;
}

// Builds into a local state, so `out` is left untouched when the journal is refused. Empty bytes
// give an empty state with wholeBytes 0, and JournalWriter::Open then writes a fresh header.
bool ReadJournal(std::string_view bytes, JournalState& out, std::string& error)
{
    JournalState state;
    std::size_t start = 0;
    std::int64_t lineNumber = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        // wholeBytes still ends at the last whole line, and that is where the writer later cuts
        // the file.
        if (end == std::string_view::npos) {
            // A line without its end is one cut off while it was written: it never happened.
            state.tornTail = true;
            break;
        }
        ++lineNumber;
        const std::string where = "Line " + std::to_string(lineNumber) + " of the restore journal";
        const std::string_view text = bytes.substr(start, end - start);
        // Parsed without exceptions: malformed text comes back as a discarded value instead of
        // throwing.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            error = where + " is damaged (not a JSON object): the journal cannot be trusted.";
            return false;
        }
        if (lineNumber == 1) {
            const auto format = line.find("format");
            if (Text(line, "journal") != kJournalName || format == line.end() ||
                !format->is_number_integer() || !IsText(line, "company") || Text(line, "backup").empty()) {
                error = "The restore journal does not start with its header: it is not a restore journal or "
                        "it is "
                        "damaged.";
                return false;
            }
            if (format->get<std::int64_t>() != kFormat) {
                error = "The restore journal was written by a newer version of Tallykeep (format " +
                        std::to_string(format->get<std::int64_t>()) + ").";
                return false;
            }
            state.company = Text(line, "company");
            state.backup = Text(line, "backup");
        } else if (!ReadEntry(line, state, where, error)) {
            error += " The journal cannot be trusted.";
            return false;
        }
        start = end + 1;
        // Advanced after each accepted line: an 80-byte header including its newline sets
        // wholeBytes to 80.
        state.wholeBytes = start;
    }
    if (lineNumber == 0 && !bytes.empty()) {
        // Only a torn header: the first run was killed before it wrote anything.
        state.tornTail = true;
    }
    out = std::move(state);
    return true;
}

// Closes the descriptor only when Open succeeded.
JournalWriter::~JournalWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool JournalWriter::Open(const std::string& path, JournalState& state, const std::string& company,
                         const std::string& backup, std::string& error)
{
    // Opened without truncating or appending, so the existing lines stay; the length is settled
    // below and the position set by seeking.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "The restore journal " + path + " cannot be opened: " + SystemError(errno) + ".";
        return false;
    }
    ::fchmod(fd, 0600);
    struct stat info {};
    // When the file's size differs from the whole lines read, it is cut back to wholeBytes and
    // synced. A file of 537 bytes with wholeBytes 500 loses its torn 37-byte tail before anything
    // is appended.
    if (::fstat(fd, &info) != 0 ||
        (static_cast<std::uint64_t>(info.st_size) != state.wholeBytes &&
         (::ftruncate(fd, static_cast<off_t>(state.wholeBytes)) != 0 || ::fsync(fd) != 0))) {
        error = "The restore journal " + path + " cannot be prepared: " + SystemError(errno) + ".";
        ::close(fd);
        return false;
    }
    // Without O_APPEND, appends go to the end only because of this seek.
    if (::lseek(fd, 0, SEEK_END) < 0) {
        error = "The restore journal " + path + " cannot be prepared: " + SystemError(errno) + ".";
        ::close(fd);
        return false;
    }
    // Kept only after the file is prepared; the earlier failures close the descriptor and leave
    // the writer closed.
    m_fd = fd;
    m_path = path;
    m_state = &state;
    // wholeBytes 0 means a new or empty file: the header is written first, and the state takes
    // this company and backup.
    if (state.wholeBytes == 0) {
        state.company = company;
        state.backup = backup;
        nlohmann::json header = nlohmann::json::object();
        header["journal"] = kJournalName;
        header["format"] = kFormat;
        header["company"] = company;
        header["backup"] = backup;
        if (!AppendLine(header, error))
            return false;
        // The folder's entry of a new file must reach the disk too, or a crash could lose the file.
        const std::size_t slash = path.rfind('/');
        // "x.journal" gives ".", "/x.journal" gives "/", and "a/b/x.journal" gives "a/b".
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The directory sync is best effort: a folder that cannot be opened is skipped without an
        // error.
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

bool JournalWriter::AppendLine(const nlohmann::json& line, std::string& error)
{
    if (m_fd < 0) {
        error = "The restore journal is not open.";
        return false;
    }
    // Invalid UTF-8 in a fault's text is replaced rather than refused: the line must be written.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::size_t written = 0;
    // Repeats short writes until every byte is written and retries writes interrupted by a signal.
    // A write of zero bytes counts as a failure.
    while (written < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "The restore journal " + m_path + " cannot be written: " + SystemError(errno) + ".";
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(m_fd) != 0) {
        error = "The restore journal " + m_path + " cannot be saved to disk: " + SystemError(errno) + ".";
        return false;
    }
    // Counted only after fsync, so wholeBytes keeps matching the file's length on disk.
    m_state->wholeBytes += text.size();
    return true;
}

// Linear search by intent number; null when no write has that number.
JournalWrite* JournalWriter::Find(std::int64_t seq)
{
    for (JournalWrite& w : m_state->writes) {
        if (w.seq == seq)
            return &w;
    }
    return nullptr;
}

// The number is the next in sequence and always at least 1 once the writer is open, so the 0
// returned on failure cannot be mistaken for an intent.
std::int64_t JournalWriter::Intent(const std::string& entity, const std::string& backupId,
                                   const std::string& action, const std::string& sent,
                                   const std::string& digest, const nlohmann::json& match, std::string& error)
{
    nlohmann::json line = nlohmann::json::object();
    const std::int64_t seq = m_state ? m_state->lastSeq + 1 : 0;
    line["seq"] = seq;
    line["entry"] = "intent";
    line["entity"] = entity;
    line["backupId"] = backupId;
    line["action"] = action;
    line["sent"] = sent;
    line["digest"] = digest;
    // Anything other than an object is written as {}, because ReadJournal refuses an intent whose
    // match is not an object.
    line["match"] = match.is_object() ? match : nlohmann::json::object();
    if (!AppendLine(line, error))
        return 0;
    JournalWrite write;
    write.seq = seq;
    write.entity = entity;
    write.backupId = backupId;
    write.action = action;
    write.sent = sent;
    write.digest = digest;
    // Taken from the line, so memory holds exactly the match that was written.
    write.match = line["match"];
    m_state->writes.push_back(std::move(write));
    m_state->lastSeq = seq;
    return seq;
}

// Memory changes only after the line is on disk, so a failed append leaves the state as the file
// has it.
bool JournalWriter::Done(std::int64_t of, const std::string& id, const std::string& syncToken,
                         std::string& error)
{
    nlohmann::json line = nlohmann::json::object();
    line["seq"] = m_state ? m_state->lastSeq + 1 : 0;
    line["entry"] = "done";
    line["of"] = of;
    line["id"] = id;
    line["syncToken"] = syncToken;
    if (!AppendLine(line, error))
        return false;
    m_state->lastSeq += 1;
    if (JournalWrite* w = Find(of)) {
        w->state = JournalWrite::State::Done;
        w->id = id;
        w->syncToken = syncToken;
    }
    return true;
}

bool JournalWriter::Failed(std::int64_t of, const std::string& code, const std::string& message,
                           const std::string& detail, std::string& error)
{
    nlohmann::json line = nlohmann::json::object();
    line["seq"] = m_state ? m_state->lastSeq + 1 : 0;
    line["entry"] = "failed";
    line["of"] = of;
    line["code"] = code;
    line["message"] = message;
    line["detail"] = detail;
    if (!AppendLine(line, error))
        return false;
    m_state->lastSeq += 1;
    if (JournalWrite* w = Find(of)) {
        w->state = JournalWrite::State::Failed;
        w->fault = code + " " + message;
    }
    return true;
}

// The Id is written only when found. Not found clears the Id in memory, and the SyncToken is left
// as it was.
bool JournalWriter::Resolved(std::int64_t of, bool found, const std::string& id, std::string& error)
{
    nlohmann::json line = nlohmann::json::object();
    line["seq"] = m_state ? m_state->lastSeq + 1 : 0;
    line["entry"] = "resolved";
    line["of"] = of;
    line["found"] = found;
    if (found)
        line["id"] = id;
    if (!AppendLine(line, error))
        return false;
    m_state->lastSeq += 1;
    if (JournalWrite* w = Find(of)) {
        w->state = found ? JournalWrite::State::Done : JournalWrite::State::NotApplied;
        w->id = found ? id : std::string();
    }
    return true;
}

// A safe name "Shop" and stamp "S" give "Shop-Restore-S.journal".
std::string JournalFileName(const std::string& safeCompanyName, const std::string& stamp)
{
    return safeCompanyName + "-Restore-" + stamp + ".journal";
}

// Hex SHA-256 of the text, stored as an intent's digest of the body sent.
std::string Digest(std::string_view text)
{
    verify::Sha256 hash;
    hash.Update(text.data(), text.size());
    return hash.HexDigest();
}

} // namespace tk::restore
