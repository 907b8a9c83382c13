#include "QBCommon/AccessFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include <wx/filename.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "Common/WideText.h"
#include "Common/gwxFileCommon.h"
#include "QBCommon/UserPrompts.h"

using tk::WipeString;

namespace {

const char* const kTrailingBase64Junk = " \t\n";

// UTF-8 conversions written out by hand: wx's own conversions go through internal buffers that
// cannot be wiped, and these strings carry passwords and tokens. The target is reserved up front so
// that growing it never leaves a stray copy behind.
void AppendUtf8(std::string& out, const wxString& text)
{
    out.reserve(out.size() + text.length() * 4);
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        tk::AppendCodePoint(out, static_cast<std::uint32_t>((*it).GetValue()));
}

std::string ToUtf8(const wxString& text)
{
    std::string out;
    AppendUtf8(out, text);
    return out;
}

// Strict UTF-8 decoding of bytes [begin, end) into `out`; false (and `out` partly filled) on any
// malformed sequence.
bool DecodeUtf8(const char* begin, const char* end, wxString& out)
{
    out.reserve(out.length() + static_cast<size_t>(end - begin));
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p < e) {
        unsigned long c = *p++;
        int more = 0;
        unsigned long min = 0;
        if (c < 0x80) {
            more = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F, more = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F, more = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07, more = 3, min = 0x10000;
        } else {
            return false;
        }
        if (e - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out += wxUniChar(static_cast<wxUint32>(c));
    }
    return true;
}

// One line of the file. Lines are expected in UTF-8; a line that is not (written by some other
// tool in a legacy code page) is taken as Latin-1 rather than dropped, so its record survives the
// next save.
wxString DecodeLine(const char* begin, const char* end)
{
    wxString line;
    if (DecodeUtf8(begin, end, line))
        return line;
    line.clear();
    for (const char* p = begin; p < end; ++p)
        line += wxUniChar(static_cast<wxUint32>(static_cast<unsigned char>(*p)));
    return line;
}

std::vector<wxString> SplitLines(const std::string& fileBytes)
{
    // A file saved by an editor in UTF-16 or UTF-32 is read as the same text in UTF-8.
    const std::string bytes = tk::WideToUtf8(fileBytes);
    std::vector<wxString> lines;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    // Byte-order marks at the start are skipped, however many an editor has put there: the check
    // value after them is what the file is written with again, without a mark.
    while (end - p >= 3 && std::equal(p, p + 3, "\xEF\xBB\xBF"))
        p += 3;
    while (p <= end) {
        const char* nl = std::find(p, end, '\n');
        const char* lineEnd = nl;
        if (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        lines.push_back(DecodeLine(p, lineEnd));
        p = nl + 1;
    }
    return lines;
}

// Follows the company name at the start of a record line, line by line: the name continues on the
// next line while its quotes are still open at the end of a line. Fed one line at a time, so joining
// the lines of a damaged file (quotes that never close) costs one pass instead of one per line.
class NameScan {
public:
    void Feed(const wxString& line)
    {
        for (wxString::const_iterator it = line.begin(); it != line.end() && !m_ended; ++it) {
            if (*it == '"')
                m_quoting = !m_quoting;
            else if (*it == ',' && !m_quoting)
                m_ended = true;
        }
    }
    bool Continues() const { return m_quoting && !m_ended; }

private:
    bool m_quoting = false;
    bool m_ended = false;
};

wxString FirstField(const wxString& record)
{
    wxString rest = record;
    return gsFileCommon::NextCSVField(rest, ',');
}

std::string Passphrase(const wxString& password, const wxString& clientId)
{
    std::string pass;
    pass.reserve((password.length() + clientId.length()) * 4);
    AppendUtf8(pass, password);
    AppendUtf8(pass, clientId);
    return pass;
}

// Reads a whole regular file. A folder, FIFO or device in place of the file counts as unreadable;
// opening without blocking keeps a FIFO from hanging the program.
bool ReadRegularFile(const wxString& path, std::string& bytes)
{
    const int fd = ::open(path.utf8_string().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool PathExists(const wxString& path)
{
    struct stat st {};
    return ::stat(path.utf8_string().c_str(), &st) == 0 || errno != ENOENT;
}

// The file's bytes: every line, including line breaks inside a quoted company name, ends with CR LF.
void AppendLine(std::string& out, const wxString& line)
{
    std::string utf8 = ToUtf8(line);
    for (char c : utf8) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    out += "\r\n";
}

// The check value and the company records (with their names) of the file's lines.
void ParseLines(const std::vector<wxString>& lines, wxString& checkValue, wxArrayString& records,
                wxArrayString& names)
{
    if (!lines.empty())
        checkValue = lines.front();
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        // A name with a line break spans lines. If its quotes never close, the file is damaged:
        // keep that line on its own rather than swallowing the companies after it.
        NameScan scan;
        scan.Feed(lines[i]);
        size_t last = i;
        while (scan.Continues() && last + 1 < lines.size())
            scan.Feed(lines[++last]);
        if (scan.Continues())
            last = i;
        wxString record = lines[i];
        for (size_t j = i + 1; j <= last; ++j)
            record += "\n" + lines[j];
        i = last;
        records.Add(record);
        names.Add(FirstField(record));
    }
}

// Several connections of one process (backup --all) save their tokens into the same file: each
// save reads the file again and writes it back under this lock, so that none writes back another's
// record as it was when it loaded the file.
std::mutex& SaveLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

AccessFile::AccessFile() : AccessFile(tk::UserLocalDataDir()) {}

AccessFile::AccessFile(const wxString& folder) : m_folder(folder)
{
    Reset();
    tk::EnsurePrivateDir(m_folder);
}

AccessFile::~AccessFile()
{
    Reset();
}

void AccessFile::Reset()
{
    WipeString(m_passwordHash);
    WipeString(m_clientId);
    WipeString(m_password);
    m_loaded = false;
    m_records.clear();
    m_companyNames.clear();
}

wxString AccessFile::GetFilePath() const
{
    return wxFileName(m_folder, FileName).GetFullPath();
}

bool AccessFile::Load(const wxString& clientId)
{
    const wxString path = GetFilePath();
    if (!PathExists(path)) {
        m_loaded = false;
        return false;
    }
    Reset();
    m_clientId = clientId;

    std::string bytes;
    if (!ReadRegularFile(path, bytes)) {
        m_loaded = false;
        return false;
    }
    ParseLines(SplitLines(bytes), m_passwordHash, m_records, m_companyNames);
    WipeString(bytes);
    m_loaded = true;
    return true;
}

wxString AccessFile::HashPassword(const wxString& password)
{
    std::string bytes = ToUtf8(password);
    std::string encoded;
    try {
        CryptoPP::SHA256 sha;
        CryptoPP::StringSource source(
            bytes, true,
            new CryptoPP::HashFilter(sha,
                                     new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false)));
    } catch (const CryptoPP::Exception&) {
        encoded.clear();
    }
    WipeString(bytes);
    wxString hash = wxString::FromAscii(encoded.c_str());
    WipeString(encoded);
    gsFileCommon::TrimTrailingChars(hash, kTrailingBase64Junk);
    return hash;
}

bool AccessFile::CheckPassword(const wxString& password)
{
    if (password.empty() || !m_loaded)
        return false;
    wxString hash = HashPassword(password);
    const bool equal = hash == m_passwordHash;
    if (equal && &password != &m_password) {
        WipeString(m_password);
        m_password = password;
    }
    WipeString(hash);
    return equal;
}

bool AccessFile::CreateNew(const wxString& password)
{
    Reset();
    tk::EnsurePrivateDir(m_folder);
    wxString hash = HashPassword(password);
    std::string bytes;
    AppendLine(bytes, hash);
    WipeString(hash);
    const wxString path = GetFilePath();
    if (!tk::ReplaceFileAtomically(path, bytes)) {
        ComLog().LogError("Error Writing to File: " + path);
        return false;
    }
    return true;
}

bool AccessFile::SaveCompany(wxString& name, const wxString& realmId, const std::string& accessToken,
                             const std::string& refreshToken, const wxDateTime& expiry)
{
    name.Trim(true).Trim(false);
    ComLog log;
    if (!m_loaded || name.empty() || realmId.empty() || accessToken.empty() || refreshToken.empty() ||
        m_password.empty() || !expiry.IsValid()) {
        log.LogError("File not loaded or no data to save.");
        return false;
    }
    if (!CheckPassword(m_password)) {
        log.LogError("Failed password check before saving.");
        return false;
    }

    const wxString date = expiry.Format("%Y-%m-%d");
    std::string plain;
    plain.reserve(realmId.length() * 4 + accessToken.size() + refreshToken.size() + date.length() + 3);
    AppendUtf8(plain, realmId);
    plain += ',';
    plain += accessToken;
    plain += ',';
    plain += refreshToken;
    plain += ',';
    AppendUtf8(plain, date);

    std::string pass = Passphrase(m_password, m_clientId);
    std::string cipher;
    bool encrypted = true;
    try {
        CryptoPP::StringSource source(
            plain, true,
            new CryptoPP::DefaultEncryptorWithMAC(
                reinterpret_cast<const CryptoPP::byte*>(pass.data()), pass.size(),
                new CryptoPP::Base64Encoder(new CryptoPP::StringSink(cipher), false)));
    } catch (const CryptoPP::Exception&) {
        encrypted = false;
    }
    WipeString(pass);
    WipeString(plain);
    if (!encrypted) {
        WipeString(cipher);
        log.LogError("Error Writing to File: " + GetFilePath());
        return false;
    }

    wxString base64 = wxString::FromAscii(cipher.c_str());
    WipeString(cipher);
    gsFileCommon::TrimTrailingChars(base64, kTrailingBase64Junk);
    wxString record = gsFileCommon::QuoteCSVField(name, false) + "," + base64;
    WipeString(base64);

    // The file as it is now, so that what another connection saved since this one loaded it stays.
    // A file that is gone or has another password keeps what was loaded.
    std::lock_guard<std::mutex> serial(SaveLock());
    {
        std::string bytes;
        if (ReadRegularFile(GetFilePath(), bytes)) {
            wxString checkValue;
            wxArrayString records, names;
            ParseLines(SplitLines(bytes), checkValue, records, names);
            WipeString(bytes);
            if (checkValue == m_passwordHash) {
                for (wxString& r : m_records)
                    WipeString(r);
                m_records = records;
                m_companyNames = names;
            }
            for (wxString& r : records)
                WipeString(r);
        }
    }
    // The list holds each name as it reads back from its record line (the quoting turns CR LF into
    // LF), so a saved company is found again under the same name after the next load.
    const wxString storedName = FirstField(record);
    const int existing = m_companyNames.Index(storedName, true);
    if (existing != wxNOT_FOUND) {
        m_companyNames.RemoveAt(static_cast<size_t>(existing));
        m_records.RemoveAt(static_cast<size_t>(existing));
    }
    m_companyNames.Add(storedName);
    m_records.Add(record);
    WipeString(record);

    return WriteFile();
}

bool AccessFile::WriteFile()
{
    tk::EnsurePrivateDir(m_folder);
    std::string bytes;
    AppendLine(bytes, m_passwordHash);
    if (!m_records.empty() && m_records.size() == m_companyNames.size()) {
        for (const wxString& record : m_records)
            AppendLine(bytes, record);
    }
    const wxString path = GetFilePath();
    std::string error;
    if (tk::ReplaceFileAtomically(path, bytes, &error))
        return true;
    // A temporary file that cannot even be created is what opening the file used to be.
    if (error.rfind("cannot create", 0) == 0)
        ComLog().LogError("Error - Failed to open file: " + path);
    else
        ComLog().LogError("Error Writing to File: " + path);
    return false;
}

bool AccessFile::GetCompany(const wxString& name, wxString& realmId, std::string& accessToken,
                            std::string& refreshToken, wxDateTime* expiry)
{
    wxString key = name;
    key.Trim(true).Trim(false);
    if (!m_loaded || key.empty() || m_password.empty() || m_clientId.empty())
        return false;

    ComLog log;
    const int index = m_companyNames.Index(key, true);
    if (index == wxNOT_FOUND) {
        log.LogMessage("Company name not found in access file.");
        return false;
    }

    wxString base64 = m_records[static_cast<size_t>(index)];
    gsFileCommon::NextCSVField(base64, ',');
    std::string encoded = ToUtf8(base64);
    WipeString(base64);
    std::string pass = Passphrase(m_password, m_clientId);
    std::string plain;
    bool decrypted = true;
    try {
        CryptoPP::StringSource source(encoded, true,
                                      new CryptoPP::Base64Decoder(new CryptoPP::DefaultDecryptorWithMAC(
                                          reinterpret_cast<const CryptoPP::byte*>(pass.data()), pass.size(),
                                          new CryptoPP::StringSink(plain), true)));
    } catch (const CryptoPP::Exception&) {
        decrypted = false;
    }
    WipeString(pass);
    WipeString(encoded);
    if (!decrypted) {
        WipeString(plain);
        log.LogMessage("Password decryption failed.");
        return false;
    }

    wxString text;
    if (!DecodeUtf8(plain.data(), plain.data() + plain.size(), text)) {
        WipeString(text);
        text = DecodeLine(plain.data(), plain.data() + plain.size());
    }
    WipeString(plain);
    wxString field = gsFileCommon::NextCSVField(text, ',');
    realmId = field;
    WipeString(field);
    field = gsFileCommon::NextCSVField(text, ',');
    WipeString(accessToken);
    accessToken = ToUtf8(field);
    WipeString(field);
    field = gsFileCommon::NextCSVField(text, ',');
    WipeString(refreshToken);
    refreshToken = ToUtf8(field);
    WipeString(field);

    wxDateTime date;
    wxString::const_iterator parsedTo;
    const bool dateOk =
        date.ParseFormat(text, "%Y-%m-%d", wxDateTime::Today(), &parsedTo) && parsedTo == text.end();
    WipeString(text);
    if (!dateOk) {
        // Only a damaged or foreign record gets here (the MAC protects what this program wrote);
        // treat it like an expired one, so the company is simply authorised again.
        if (expiry)
            *expiry = wxInvalidDateTime;
        log.LogMessage("Invalid expiry date in access file.");
        return false;
    }
    date.ResetTime();
    if (expiry)
        *expiry = date;

    const wxDateTime now = m_now ? m_now() : wxDateTime::UNow();
    const long long minutes = (date - now).GetMilliseconds().GetValue() / 60000;
    const long long days = minutes / 1440;
    if (days < 1) {
        log.LogMessage(wxString::Format("Authentication expired %i days", static_cast<int>(days)));
        return false;
    }
    return !realmId.empty() && !accessToken.empty() && !refreshToken.empty();
}

int AccessFile::SelectCompany(wxString& name, tk::UserPrompts& prompts)
{
    if (!m_loaded)
        return -1;
    if (m_companyNames.empty())
        return 0;
    wxArrayString choices = m_companyNames;
    choices.Add(NewCompanyChoice);
    const int chosen = prompts.ChooseFromList("Select QuickBooks Company",
                                              "Choose an existing company to access on QuickBooks,\n or "
                                              "select NEW to authorise access to a new company.",
                                              choices);
    if (chosen < 0 || static_cast<size_t>(chosen) >= choices.size())
        return -1;
    name = choices[static_cast<size_t>(chosen)];
    if (name == NewCompanyChoice) {
        name.clear();
        return 0;
    }
    return 1;
}
