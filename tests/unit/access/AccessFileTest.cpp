// The access file: its format on disk, the encryption compatible with Crypto++'s own
// DefaultEncryptorWithMAC, the expiry rule, and what happens with damaged input and failing disks.

#include <csignal>
#include <functional>
#include <filesystem>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <cryptopp/base64.h>
#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AccessTestSupport.h"
#include "QBCommon/AccessFile.h"
#include "support/ScriptedPrompts.h"

using ::testing::ElementsAre;
using tk::test::FileMode;
using tk::test::ReadFileBytes;
using tk::test::RunWithFileSizeLimit;
using tk::test::ShownAndLogged;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

namespace {

const wxString kPassword = "Secret-Pass1";
// Records are encrypted under the password followed directly by the client id, as the passphrases
// passed to RawDecrypt below show.
const wxString kClientId = "ABtestClientId00";
// The checked-in file written as the Windows program writes it (CR LF, UTF-8, no byte-order mark).
const wxString kFixturePassword = "Corvane-2024";
const wxString kFixtureClientId = "ABwinClientId0042";
// TK_TEST_DATA_DIR comes from the build; the fixture holds the check value line and four company
// records.
const std::string kFixturePath = std::string(TK_TEST_DATA_DIR) + "/access/windows-setup.dat";
// A name built from non-ASCII UTF-8 bytes, used to check that names survive loading and saving
// unchanged.
const char* const kCafe = "Caf\xc3\xa9 \xc3\x9c"
                          "ber Stra\xc3\x9f"
                          "e \xe6\x9d\xb1\xe4\xba\xac";

// Far enough ahead that the expiry rule never refuses a record in tests that are not about expiry.
wxDateTime FarFuture()
{
    return wxDateTime(31, wxDateTime::Dec, 2099, 12, 0, 0);
}

// Splits only on CR LF, so a lone LF stays inside its line. Jumping past each terminator means a
// trailing CR LF adds no empty element, and a missing one still yields the last piece: "a\r\nb"
// and "a\r\nb\r\n" both give {a, b}.
std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Crypto++ used directly, as any other program would: no code of ours involved.
std::string RawDecrypt(const std::string& base64, const std::string& passphrase)
{
    std::string plain;
    CryptoPP::StringSource source(base64, true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::DefaultDecryptorWithMAC(
                                      reinterpret_cast<const CryptoPP::byte*>(passphrase.data()),
                                      passphrase.size(), new CryptoPP::StringSink(plain), true)));
    return plain;
}

// false turns off the Base64 encoder's line breaks, so a record of any length stays on one line of
// the file.
std::string RawEncrypt(const std::string& plain, const std::string& passphrase)
{
    std::string base64;
    CryptoPP::StringSource source(plain, true,
                                  new CryptoPP::DefaultEncryptorWithMAC(
                                      reinterpret_cast<const CryptoPP::byte*>(passphrase.data()),
                                      passphrase.size(),
                                      new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), false)));
    return base64;
}

// The Base64 part of a record line: everything after the last comma (Base64 has none).
std::string RecordBase64(const std::string& line)
{
    // With no comma, rfind returns npos and npos + 1 wraps to 0, so the whole line comes back.
    return line.substr(line.rfind(',') + 1);
}

// Each test gets its own TempDir. The data folder is created not here but by the AccessFile
// constructor, which the first test checks gives it mode 0700.
class AccessFileTest : public ::testing::Test {
protected:
    std::string FolderPath() const { return m_tmp.file("data"); }
    std::string FilePath() const { return FolderPath() + "/setup.dat"; }

    // A new file with kPassword, loaded and verified.
    std::unique_ptr<AccessFile> NewVerifiedFile()
    {
        // CreateNew, Load, CheckPassword is the sequence a file goes through before companies can
        // be read or saved. EXPECT is used because ASSERT cannot appear in a function that returns
        // a value.
        auto file = std::make_unique<AccessFile>(wxString::FromUTF8(FolderPath()));
        EXPECT_TRUE(file->CreateNew(kPassword));
        EXPECT_TRUE(file->Load(kClientId));
        EXPECT_TRUE(file->CheckPassword(kPassword));
        return file;
    }

    // The existing file, loaded and verified.
    std::unique_ptr<AccessFile> Reopen(const wxString& password = kPassword,
                                       const wxString& clientId = kClientId)
    {
        auto file = std::make_unique<AccessFile>(wxString::FromUTF8(FolderPath()));
        EXPECT_TRUE(file->Load(clientId));
        EXPECT_TRUE(file->CheckPassword(password));
        return file;
    }

    // SaveCompany takes the name by non-const reference and trims it in place, so a copy is
    // passed; the defaults are values its checks accept.
    static bool Save(AccessFile& file, const wxString& name, const wxString& realm = "1234",
                     const std::string& access = "access-token", const std::string& refresh = "refresh-token")
    {
        wxString n = name;
        return file.SaveCompany(n, realm, access, refresh, FarFuture());
    }

    TempDir m_tmp;
};

TEST_F(AccessFileTest, NoFileMeansNotLoadedAndNoPasswordAccepted)
{
    AccessFile file(wxString::FromUTF8(FolderPath()));
    // Constructing alone creates the folder with mode 0700, though no file exists yet.
    EXPECT_EQ(FileMode(FolderPath()), 0700);
    EXPECT_FALSE(file.Load(kClientId));
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_FALSE(file.CheckPassword(kPassword));
    wxString name = "unchanged";
    tk::test::ScriptedPrompts prompts;
    EXPECT_EQ(file.SelectCompany(name, prompts), -1);
    EXPECT_EQ(name, "unchanged");
}

TEST_F(AccessFileTest, CreateNewWritesOnlyTheCheckValuePrivately)
{
    auto file = NewVerifiedFile();
    EXPECT_TRUE(file->GetCompanyNames().empty());
    const std::string bytes = ReadFileBytes(FilePath());
    // SHA-256 of "Secret-Pass1" in Base64, as any tool computes it.
    EXPECT_EQ(bytes, "xgd12N7VRN+2LybxSI7FEgWOeFzEHj8lACglbfxsEUo=\r\n");
    // HashPassword produces exactly that first line; a new file is only the 44-character check
    // value plus CR LF, mode 0600 inside a 0700 folder.
    EXPECT_EQ(AccessFile::HashPassword(kPassword) + "\r\n", wxString::FromUTF8(bytes));
    EXPECT_EQ(FileMode(FilePath()), 0600);
    EXPECT_EQ(FileMode(FolderPath()), 0700);
}

TEST_F(AccessFileTest, OnlyTheExactPasswordIsAccepted)
{
    NewVerifiedFile();
    AccessFile file(wxString::FromUTF8(FolderPath()));
    ASSERT_TRUE(file.Load(kClientId));
    // Empty, different case, a trailing space and one character short must each be refused, so the
    // comparison is exact.
    for (const wxString& wrong :
         {wxString(), wxString("secret-pass1"), wxString("Secret-Pass1 "), wxString("Secret-Pass")})
        EXPECT_FALSE(file.CheckPassword(wrong)) << wrong.utf8_string().size() << " characters";
    EXPECT_TRUE(file.CheckPassword(kPassword));
    // A wrong attempt afterwards keeps the verified password: saving still works.
    EXPECT_FALSE(file.CheckPassword("nope"));
    EXPECT_TRUE(Save(file, "Acme"));
}

TEST_F(AccessFileTest, SavedCompanyReadsBackAndIsStoredAsSpecifiedOnDisk)
{
    auto file = NewVerifiedFile();
    wxString name = "  Acme Ltd \t";
    const wxDateTime expiry(5, wxDateTime::Mar, 2099, 23, 59, 59);
    // The expiry carries a time of day, but only the date reaches disk and it reads back at
    // midnight.
    ASSERT_TRUE(file->SaveCompany(name, "9130354712345678", "acc.ess-tok_en", "AB11refresh", expiry));
    EXPECT_EQ(name, "Acme Ltd"); // trimmed in place

    const std::vector<std::string> lines = Lines(ReadFileBytes(FilePath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 44u);
    ASSERT_EQ(lines[1].rfind("\"Acme Ltd\",", 0), 0u) << lines[1];
    EXPECT_EQ(RawDecrypt(RecordBase64(lines[1]), "Secret-Pass1ABtestClientId00"),
              "9130354712345678,acc.ess-tok_en,AB11refresh,2099-03-05");

    auto again = Reopen();
    wxString realm;
    std::string access, refresh;
    wxDateTime stored;
    // The requested name is trimmed too, so the padded form finds the stored record.
    ASSERT_TRUE(again->GetCompany(" Acme Ltd ", realm, access, refresh, &stored));
    EXPECT_EQ(realm, "9130354712345678");
    EXPECT_EQ(access, "acc.ess-tok_en");
    EXPECT_EQ(refresh, "AB11refresh");
    EXPECT_EQ(stored, wxDateTime(5, wxDateTime::Mar, 2099));
}

TEST_F(AccessFileTest, SavingACompanyAgainReplacesItAndMovesItToTheEnd)
{
    auto file = NewVerifiedFile();
    ASSERT_TRUE(Save(*file, "First", "1", "a1", "r1"));
    ASSERT_TRUE(Save(*file, "Second", "2", "a2", "r2"));
    ASSERT_TRUE(Save(*file, "first", "3", "a3", "r3")); // another company: names are case-sensitive
    // Saving First again drops its old line and appends a new one: order Second, first, First, and
    // four lines with the check value.
    ASSERT_TRUE(Save(*file, "First", "1", "a1-new", "r1-new"));

    auto again = Reopen();
    EXPECT_THAT(again->GetCompanyNames(), ElementsAre("Second", "first", "First"));
    EXPECT_EQ(Lines(ReadFileBytes(FilePath())).size(), 4u);
    wxString realm;
    std::string access, refresh;
    ASSERT_TRUE(again->GetCompany("First", realm, access, refresh, nullptr));
    EXPECT_EQ(access, "a1-new");
    ASSERT_TRUE(again->GetCompany("first", realm, access, refresh, nullptr));
    EXPECT_EQ(realm, "3");
}

TEST_F(AccessFileTest, ConnectionsSavingAtOnceKeepEachOthersTokens)
{
    // Four connections of one process load the file, then each saves its company's rotated tokens
    // from its own thread, as backup --all does: each save must keep what the others saved.
    {
        auto file = NewVerifiedFile();
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(Save(*file, wxString::Format("C%d", i), "1", "old-access", "old-refresh"));
    }
    std::vector<std::unique_ptr<AccessFile>> files;
    // Every object loads the file here, before any thread saves, so all start from the same copy.
    // A save that wrote only its own memory would lose the other threads' new tokens.
    for (int i = 0; i < 4; ++i)
        files.push_back(Reopen());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&files, i] {
            for (int round = 0; round < 5; ++round)
                EXPECT_TRUE(Save(*files[static_cast<size_t>(i)], wxString::Format("C%d", i), "1",
                                 "access-" + std::to_string(i), "refresh-" + std::to_string(i)));
        });
    for (auto& t : threads)
        t.join();

    auto again = Reopen();
    for (int i = 0; i < 4; ++i) {
        wxString realm;
        std::string access, refresh;
        ASSERT_TRUE(again->GetCompany(wxString::Format("C%d", i), realm, access, refresh, nullptr)) << i;
        // The refresh token differs per company, so checking it shows whose save survived.
        EXPECT_EQ(refresh, "refresh-" + std::to_string(i));
    }
}

TEST_F(AccessFileTest, AwkwardCompanyNamesRoundTripWithoutHarmingOthers)
{
    struct Case {
        const char* saved;  // as QuickBooks reports it
        const char* listed; // as the list shows it after a reload
        const char* onDisk; // the start of its record line
    };
    // onDisk is the expected start of the record line after a CR LF. Inner quotes are doubled,
    // padding is trimmed, and nullptr skips the check.
    const Case cases[] = {
        {"Smith, Jones & Co", "Smith, Jones & Co", "\"Smith, Jones & Co\","},
        {"The \"Best\" Shop", "The \"Best\" Shop", "\"The \"\"Best\"\" Shop\","},
        {"  Padded  ", "Padded", "\"Padded\","},
        {kCafe, kCafe, nullptr},
        {"Two\r\nLines", "Two\nLines", "\"Two"},
        {"\"", "\"", "\"\"\"\","},
        {",", ",", "\",\","},
    };
    auto file = NewVerifiedFile();
    ASSERT_TRUE(Save(*file, "Before", "100"));
    // Realms are numbered 1, 2, ... in case order so each name ties back to its own record; Before
    // and After show that neighbouring records stay intact.
    int realm = 1;
    for (const Case& c : cases)
        ASSERT_TRUE(Save(*file, wxString::FromUTF8(c.saved), wxString::Format("%d", realm++))) << c.saved;
    ASSERT_TRUE(Save(*file, "After", "200"));

    const std::string bytes = ReadFileBytes(FilePath());
    for (const Case& c : cases) {
        if (c.onDisk) {
            EXPECT_NE(bytes.find(std::string("\r\n") + c.onDisk), std::string::npos) << c.saved;
        }
    }
    // The CR LF inside the name stays between the quotes on disk, although the reloaded name holds
    // only LF.
    EXPECT_NE(bytes.find("\"Two\r\nLines\","), std::string::npos);

    auto again = Reopen();
    std::vector<wxString> expected = {"Before"};
    for (const Case& c : cases)
        expected.push_back(wxString::FromUTF8(c.listed));
    expected.push_back("After");
    EXPECT_THAT(again->GetCompanyNames(), ::testing::ElementsAreArray(expected));
    realm = 1;
    for (const Case& c : cases) {
        wxString gotRealm;
        std::string access, refresh;
        EXPECT_TRUE(again->GetCompany(wxString::FromUTF8(c.listed), gotRealm, access, refresh, nullptr))
            << c.saved;
        EXPECT_EQ(gotRealm, wxString::Format("%d", realm++)) << c.saved;
    }
    wxString gotRealm;
    std::string access, refresh;
    EXPECT_TRUE(again->GetCompany("After", gotRealm, access, refresh, nullptr));
    EXPECT_EQ(gotRealm, "200");
}

TEST_F(AccessFileTest, WindowsFileLoadsInEveryAcceptedShape)
{
    const std::string original = ReadFileBytes(kFixturePath);
    ASSERT_FALSE(original.empty()) << kFixturePath;
    // lfOnly drops every CR. bomBlankLines starts with the UTF-8 mark and adds an empty CR LF line
    // and an empty LF line after each LF. The fourth shape cuts the last two bytes, the fixture's
    // final CR LF.
    std::string lfOnly;
    for (char ch : original)
        if (ch != '\r')
            lfOnly += ch;
    std::string bomBlankLines = "\xEF\xBB\xBF";
    for (char ch : original) {
        bomBlankLines += ch;
        if (ch == '\n')
            bomBlankLines += "\r\n\n";
    }
    // An editor may save it as UTF-16 with a byte-order mark.
    const wxString text = wxString::FromUTF8(original);
    size_t utf16Length = 0;
    // cWC2MB converts to little-endian UTF-16 and reports the byte count through utf16Length; the
    // FF FE mark is prepended below.
    const wxCharBuffer utf16 = wxMBConvUTF16LE().cWC2MB(text.wc_str(), text.length(), &utf16Length);
    struct Shape {
        const char* what;
        std::string bytes;
    };
    const Shape shapes[] = {{"CR LF, no BOM", original},
                            {"LF only", lfOnly},
                            {"BOM, blank lines", bomBlankLines},
                            {"no final line end", original.substr(0, original.size() - 2)},
                            {"UTF-16 with BOM", "\xFF\xFE" + std::string(utf16.data(), utf16Length)}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        // The folder must exist before WriteFileBytes, which runs ahead of the AccessFile
        // constructor that would otherwise create it.
        std::filesystem::create_directories(FolderPath());
        WriteFileBytes(FilePath(), s.bytes);
        AccessFile file(wxString::FromUTF8(FolderPath()));
        ASSERT_TRUE(file.Load(kFixtureClientId));
        ASSERT_TRUE(file.CheckPassword(kFixturePassword));
        EXPECT_THAT(file.GetCompanyNames(), ElementsAre("Acme Ltd", "Smith, Jones & \"Partners\"",
                                                        wxString::FromUTF8(kCafe), "Expired Co"));
        wxString realm;
        std::string access, refresh;
        wxDateTime expiry;
        ASSERT_TRUE(file.GetCompany(wxString::FromUTF8(kCafe), realm, access, refresh, &expiry));
        EXPECT_EQ(realm, "123145678901234");
        EXPECT_EQ(access, "access-token-3");
        EXPECT_EQ(refresh, "AB11766012345refreshToken3");
        EXPECT_EQ(expiry, wxDateTime(1, wxDateTime::Jan, 2097));
        ASSERT_TRUE(file.GetCompany("Smith, Jones & \"Partners\"", realm, access, refresh, &expiry));
        EXPECT_EQ(realm, "4620816365000001");
    }
}

TEST_F(AccessFileTest, ALineInALegacyCodePageIsReadAsLatin1AndKept)
{
    auto seed = NewVerifiedFile();
    ASSERT_TRUE(Save(*seed, "Seed", "42"));
    const std::vector<std::string> lines = Lines(ReadFileBytes(FilePath()));
    // The record is rewritten with a name whose single byte 0xE9 is not valid UTF-8, keeping the
    // original encrypted part.
    WriteFileBytes(FilePath(), lines[0] + "\r\n\"Caf\xE9\"," + RecordBase64(lines[1]) + "\r\n");

    auto file = Reopen();
    // That byte is read as Latin-1 and comes back as the two UTF-8 bytes C3 A9.
    EXPECT_THAT(file->GetCompanyNames(), ElementsAre(wxString::FromUTF8("Caf\xC3\xA9")));
    ASSERT_TRUE(Save(*file, "Other"));
    const std::vector<std::string> after = Lines(ReadFileBytes(FilePath()));
    ASSERT_EQ(after.size(), 3u);
    // A later save rewrites the old line in UTF-8 and leaves its Base64 byte for byte, so it still
    // decrypts to realm 42.
    EXPECT_EQ(after[1], "\"Caf\xC3\xA9\"," + RecordBase64(lines[1])); // now UTF-8, record intact
    wxString realm;
    std::string access, refresh;
    EXPECT_TRUE(Reopen()->GetCompany(wxString::FromUTF8("Caf\xC3\xA9"), realm, access, refresh, nullptr));
    EXPECT_EQ(realm, "42");
}

// An editor that adds a byte-order mark to a file that already has one: the password is still
// accepted, and the file means the same after it is written again.
TEST_F(AccessFileTest, RepeatedByteOrderMarksAreAllSkipped)
{
    auto seed = NewVerifiedFile();
    ASSERT_TRUE(Save(*seed, "Seed", "42"));
    const std::string original = ReadFileBytes(FilePath());
    // Two and then three marks are placed before the saved file; WriteFile must drop all of them
    // and give back exactly the original bytes.
    for (const std::string marks : {"\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"}) {
        WriteFileBytes(FilePath(), marks + original);
        auto file = Reopen();
        EXPECT_THAT(file->GetCompanyNames(), ElementsAre("Seed"));
        ASSERT_TRUE(file->WriteFile());
        EXPECT_EQ(ReadFileBytes(FilePath()), original);
        wxString realm;
        std::string access, refresh;
        EXPECT_TRUE(Reopen()->GetCompany("Seed", realm, access, refresh, nullptr));
        EXPECT_EQ(realm, "42");
    }
}

TEST_F(AccessFileTest, TheDefaultLocationIsTheUserDataFolder)
{
    AccessFile file;
    // The default constructor uses a hidden folder inside the temporary home the test main set up,
    // created with mode 0700.
    const std::string folder = tk::test::TemporaryHome() + "/.Tallykeep";
    EXPECT_EQ(file.GetFilePath().utf8_string(), folder + "/setup.dat");
    EXPECT_EQ(FileMode(folder), 0700);
}

TEST_F(AccessFileTest, RecordsAreCryptoPlusPlusDefaultEncryptorWithMacBothWays)
{
    // The checked-in record decrypts with Crypto++ alone.
    const std::vector<std::string> fixture = Lines(ReadFileBytes(kFixturePath));
    // The fixture has five lines, the check value and four records; the first record decrypts
    // under the fixture password followed by its client id.
    ASSERT_EQ(fixture.size(), 5u);
    EXPECT_EQ(RawDecrypt(RecordBase64(fixture[1]), "Corvane-2024ABwinClientId0042"),
              "9130354712345678,eyJlbmMiOiJBMTI4Q0JDLUhTMjU2IiwiYWxnIjoiZGlyIn0..access-token-1,"
              "AB11766012345refreshToken1,2099-12-31");

    // A record written by Crypto++ alone is read by us.
    auto file = NewVerifiedFile();
    ASSERT_TRUE(Save(*file, "Placeholder"));
    // This record is encrypted by Crypto++ alone under kPassword plus kClientId and appended after
    // the file's last CR LF.
    const std::string record = "\"Foreign\"," + RawEncrypt("777,foreign-access,foreign-refresh,2099-01-02",
                                                           "Secret-Pass1ABtestClientId00");
    WriteFileBytes(FilePath(), ReadFileBytes(FilePath()) + record + "\r\n");
    auto again = Reopen();
    wxString realm;
    std::string access, refresh;
    ASSERT_TRUE(again->GetCompany("Foreign", realm, access, refresh, nullptr));
    EXPECT_EQ(realm, "777");
    EXPECT_EQ(access, "foreign-access");
    EXPECT_EQ(refresh, "foreign-refresh");
}

TEST_F(AccessFileTest, ADifferentClientIdOrPasswordCannotDecrypt)
{
    auto file = NewVerifiedFile();
    ASSERT_TRUE(Save(*file, "Acme"));
    const std::string bytes = ReadFileBytes(FilePath());

    {
        // The check value depends only on the password, so Load and CheckPassword pass with
        // another client id. The failure comes at decryption and is logged, not shown.
        auto other = Reopen(kPassword, "ABotherClient");
        ShownAndLogged watch;
        wxString realm = "kept";
        std::string access, refresh;
        EXPECT_FALSE(other->GetCompany("Acme", realm, access, refresh, nullptr));
        EXPECT_THAT(watch.logged(), ElementsAre("Password decryption failed."));
        EXPECT_TRUE(watch.shown().empty());
    }
    {
        // Same records under a check value of another password.
        WriteFileBytes(FilePath(), AccessFile::HashPassword("Other-Pass").utf8_string() + bytes.substr(44));
        auto other = Reopen("Other-Pass");
        ShownAndLogged watch;
        wxString realm;
        std::string access, refresh;
        EXPECT_FALSE(other->GetCompany("Acme", realm, access, refresh, nullptr));
        EXPECT_THAT(watch.logged(), ElementsAre("Password decryption failed."));
    }
}

TEST_F(AccessFileTest, DamagedRecordsFailWithTheirMessageAndStayOnDisk)
{
    auto seed = NewVerifiedFile();
    ASSERT_TRUE(Save(*seed, "Good"));
    const std::vector<std::string> lines = Lines(ReadFileBytes(FilePath()));
    const std::string goodBase64 = RecordBase64(lines[1]);
    std::string flipped;
    // Decodes, flips the low bit of the middle byte and re-encodes: the Base64 stays valid, but
    // the MAC check must fail.
    CryptoPP::StringSource(goodBase64, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(flipped)));
    flipped[flipped.size() / 2] ^= 0x01;
    std::string flippedBase64;
    CryptoPP::StringSource(flipped, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(flippedBase64), false));
    const std::string pass = "Secret-Pass1ABtestClientId00";

    struct Case {
        const char* what;
        std::string base64;
        const char* logged;
    };
    // The first five cases fail at decryption. The last three decrypt, but the fourth field is not
    // a plain date, or is absent when there is only one field, which gives the expiry message.
    const Case cases[] = {
        {"bad Base64", "!!!not*base64???", "Password decryption failed."},
        {"flipped byte", flippedBase64, "Password decryption failed."},
        {"truncated", goodBase64.substr(0, goodBase64.size() / 2), "Password decryption failed."},
        {"very short", goodBase64.substr(0, 8), "Password decryption failed."},
        {"empty", "", "Password decryption failed."},
        {"date not a date", RawEncrypt("1,a,b,soon", pass), "Invalid expiry date in access file."},
        {"date with trailing text", RawEncrypt("1,a,b,2099-01-01x", pass),
         "Invalid expiry date in access file."},
        {"fields missing", RawEncrypt("1234", pass), "Invalid expiry date in access file."},
    };
    std::string file = lines[0] + "\r\n" + lines[1] + "\r\n";
    for (const Case& c : cases)
        file += std::string("\"") + c.what + "\"," + c.base64 + "\r\n";
    WriteFileBytes(FilePath(), file);

    auto access = Reopen();
    for (const Case& c : cases) {
        ShownAndLogged watch;
        wxString realm;
        std::string token, refresh;
        EXPECT_FALSE(access->GetCompany(c.what, realm, token, refresh, nullptr)) << c.what;
        EXPECT_THAT(watch.logged(), ElementsAre(c.logged)) << c.what;
        EXPECT_TRUE(watch.shown().empty()) << c.what;
    }

    // Saving another company keeps every damaged line exactly as it was.
    ASSERT_TRUE(Save(*access, "New"));
    const std::string after = ReadFileBytes(FilePath());
    // The earlier content must be an exact prefix of the new file, with the new company as the
    // only added line.
    EXPECT_EQ(after.substr(0, file.size()), file);
    EXPECT_EQ(Lines(after).size(), Lines(file).size() + 1);
}

TEST_F(AccessFileTest, DamagedFirstLineAcceptsNoPasswordAndLosesNothing)
{
    auto seed = NewVerifiedFile();
    ASSERT_TRUE(Save(*seed, "Acme"));
    std::string bytes = ReadFileBytes(FilePath());
    // The first line is replaced by an empty one, a non-Base64 one, and the check value one
    // character short. Records still load and list, but no password verifies, so saving is refused
    // and the file stays byte for byte the same.
    for (const std::string& firstLine : {std::string(""), std::string("garbage"), bytes.substr(0, 43)}) {
        const std::string damaged = firstLine + bytes.substr(bytes.find("\r\n"));
        WriteFileBytes(FilePath(), damaged);
        AccessFile file(wxString::FromUTF8(FolderPath()));
        ASSERT_TRUE(file.Load(kClientId));
        EXPECT_FALSE(file.CheckPassword(kPassword));
        EXPECT_THAT(file.GetCompanyNames(), ElementsAre("Acme"));
        ShownAndLogged watch;
        EXPECT_FALSE(Save(file, "Other"));
        EXPECT_THAT(watch.shown(), ElementsAre("File not loaded or no data to save."));
        EXPECT_EQ(ReadFileBytes(FilePath()), damaged);
    }
}

TEST_F(AccessFileTest, UnusableRequestsAreRefusedWithTheirMessages)
{
    AccessFile unloaded(wxString::FromUTF8(FolderPath()));
    {
        ShownAndLogged watch;
        EXPECT_FALSE(Save(unloaded, "Acme"));
        EXPECT_THAT(watch.shown(), ElementsAre("File not loaded or no data to save."));
        EXPECT_THAT(watch.logged(), ElementsAre("File not loaded or no data to save."));
    }
    auto file = NewVerifiedFile();
    struct Case {
        const char* what;
        wxString name, realm;
        std::string access, refresh;
        wxDateTime expiry;
    };
    // Each case breaks one input: a name blank after trimming, an empty realm, access or refresh
    // token, or an invalid wxDateTime. None of them is saved.
    const Case cases[] = {
        {"blank name", "   ", "1", "a", "r", FarFuture()}, {"no realm", "X", "", "a", "r", FarFuture()},
        {"no access", "X", "1", "", "r", FarFuture()},     {"no refresh", "X", "1", "a", "", FarFuture()},
        {"no expiry", "X", "1", "a", "r", wxDateTime()},
    };
    for (const Case& c : cases) {
        ShownAndLogged watch;
        wxString name = c.name;
        EXPECT_FALSE(file->SaveCompany(name, c.realm, c.access, c.refresh, c.expiry)) << c.what;
        EXPECT_THAT(watch.shown(), ElementsAre("File not loaded or no data to save.")) << c.what;
    }
    EXPECT_TRUE(file->GetCompanyNames().empty());

    // Not verified yet: nothing can be read or saved.
    ASSERT_TRUE(Save(*file, "Acme"));
    // fresh is loaded but not verified, so GetCompany refuses without logging. Only after
    // CheckPassword does a lookup reach the records, where the lower-case acme is not found.
    AccessFile fresh(wxString::FromUTF8(FolderPath()));
    ASSERT_TRUE(fresh.Load(kClientId));
    wxString realm;
    std::string access, refresh;
    {
        ShownAndLogged watch;
        EXPECT_FALSE(fresh.GetCompany("Acme", realm, access, refresh, nullptr));
        EXPECT_TRUE(watch.logged().empty());
    }
    ASSERT_TRUE(fresh.CheckPassword(kPassword));
    ShownAndLogged watch;
    EXPECT_FALSE(fresh.GetCompany("acme", realm, access, refresh, nullptr));
    EXPECT_THAT(watch.logged(), ElementsAre("Company name not found in access file."));
}

TEST_F(AccessFileTest, ExpiryCountsWholeDaysBeforeLocalMidnightOfTheStoredDate)
{
    auto file = NewVerifiedFile();
    wxString name = "Acme";
    // Saved at 15:30, the expiry is stored as the date alone, so every case compares against local
    // midnight of 10 March 2031.
    ASSERT_TRUE(file->SaveCompany(name, "1", "a", "r", wxDateTime(10, wxDateTime::Mar, 2031, 15, 30)));
    const wxDateTime midnight(10, wxDateTime::Mar, 2031);
    const wxTimeSpan day = wxTimeSpan::Hours(24);
    const wxTimeSpan ms = wxTimeSpan::Milliseconds(1);

    struct Case {
        const char* what;
        wxDateTime now;
        bool usable;
        const char* logged; // nullptr: nothing logged
    };
    // A record stays usable only while now is at least 24 h before that midnight. The logged
    // number is the time left in whole days, cut toward zero: 1 ms short of 24 h before gives 0,
    // 24 h after gives -1, 72 h after gives -3.
    const Case cases[] = {
        {"two days before", midnight - day - day, true, nullptr},
        {"exactly 24 hours before", midnight - day, true, nullptr},
        {"1 ms less than 24 hours before", midnight - day + ms, false, "Authentication expired 0 days"},
        {"1 ms before midnight", midnight - ms, false, "Authentication expired 0 days"},
        {"at midnight", midnight, false, "Authentication expired 0 days"},
        {"1 ms before 24 hours after", midnight + day - ms, false, "Authentication expired 0 days"},
        {"24 hours after", midnight + day, false, "Authentication expired -1 days"},
        {"three days after", midnight + day + day + day, false, "Authentication expired -3 days"},
    };
    for (const Case& c : cases) {
        // SetClock replaces the current time for later lookups; the lambda refers to the loop's c,
        // which lives until the iteration ends.
        file->SetClock([&c] { return c.now; });
        ShownAndLogged watch;
        wxString realm;
        std::string access, refresh;
        wxDateTime expiry;
        EXPECT_EQ(file->GetCompany("Acme", realm, access, refresh, &expiry), c.usable) << c.what;
        EXPECT_EQ(expiry, midnight) << c.what;
        EXPECT_EQ(realm, "1") << c.what; // the outputs stay filled when only the time is up
        if (c.logged) {
            EXPECT_THAT(watch.logged(), ElementsAre(c.logged)) << c.what;
        } else {
            EXPECT_TRUE(watch.logged().empty()) << c.what;
        }
    }
}

TEST_F(AccessFileTest, ExpiryAgainstTheRealClock)
{
    auto file = NewVerifiedFile();
    // Tomorrow's midnight lies within a day of now and Yesterday's is more than a day past, so
    // they log 0 and -1 days; In two days stays usable and logs nothing.
    const wxDateTime today = wxDateTime::Today();
    wxString a = "Tomorrow", b = "In two days", c = "Yesterday";
    ASSERT_TRUE(file->SaveCompany(a, "1", "a", "r", today + wxDateSpan::Days(1)));
    ASSERT_TRUE(file->SaveCompany(b, "2", "a", "r", today + wxDateSpan::Days(2)));
    ASSERT_TRUE(file->SaveCompany(c, "3", "a", "r", today - wxDateSpan::Days(1)));
    wxString realm;
    std::string access, refresh;
    ShownAndLogged watch;
    EXPECT_FALSE(file->GetCompany("Tomorrow", realm, access, refresh, nullptr));
    EXPECT_TRUE(file->GetCompany("In two days", realm, access, refresh, nullptr));
    EXPECT_FALSE(file->GetCompany("Yesterday", realm, access, refresh, nullptr));
    EXPECT_THAT(watch.logged(),
                ElementsAre("Authentication expired 0 days", "Authentication expired -1 days"));
}

TEST_F(AccessFileTest, AThousandCompanies)
{
    auto seed = NewVerifiedFile();
    ASSERT_TRUE(Save(*seed, "Seed", "42"));
    const std::vector<std::string> lines = Lines(ReadFileBytes(FilePath()));
    // The record does not depend on the name, so one encryption serves every company.
    std::string bytes = lines[0] + "\r\n";
    // All thousand lines share the seed's Base64, so every company decrypts to realm 42.
    for (int i = 0; i < 1000; ++i)
        bytes += "\"Company " + std::to_string(i) + "\"," + RecordBase64(lines[1]) + "\r\n";
    WriteFileBytes(FilePath(), bytes);

    auto file = Reopen();
    ASSERT_EQ(file->GetCompanyNames().size(), 1000u);
    tk::test::ScriptedPrompts prompts;
    prompts.ChooseEntry("Company 500");
    wxString name;
    // Choosing Company 500 returns 1 and fills name. The single question offers 1001 choices, one
    // more than the names.
    EXPECT_EQ(file->SelectCompany(name, prompts), 1);
    ASSERT_EQ(prompts.questions().size(), 1u);
    EXPECT_EQ(prompts.questions()[0].choices.size(), 1001u);
    wxString realm;
    std::string access, refresh;
    ASSERT_TRUE(file->GetCompany(name, realm, access, refresh, nullptr));
    EXPECT_EQ(realm, "42");
    // Saving Company 0 again moves it to the end, so the count stays 1000 and Company 1 becomes
    // first.
    ASSERT_TRUE(Save(*file, "Company 0", "7"));
    auto again = Reopen();
    EXPECT_EQ(again->GetCompanyNames().size(), 1000u);
    EXPECT_EQ(again->GetCompanyNames().Last(), "Company 0");
    EXPECT_EQ(again->GetCompanyNames()[0], "Company 1");
}

TEST_F(AccessFileTest, AFolderInPlaceOfTheFileIsNeitherReadNorReplaced)
{
    // A folder occupies the file's path. Load must fail, and CreateNew must report the path
    // without touching the folder or leaving a temporary beside it, so the data folder keeps one
    // entry.
    std::filesystem::create_directories(FilePath() + "/inside");
    AccessFile file(wxString::FromUTF8(FolderPath()));
    EXPECT_FALSE(file.Load(kClientId));
    EXPECT_FALSE(file.IsLoaded());
    ShownAndLogged watch;
    EXPECT_FALSE(file.CreateNew(kPassword));
    EXPECT_THAT(watch.shown(), ElementsAre("Error Writing to File: " + FilePath()));
    EXPECT_TRUE(std::filesystem::is_directory(FilePath() + "/inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FolderPath()), {}), 1); // no temporary left
}

TEST_F(AccessFileTest, AFifoInPlaceOfTheFileDoesNotHangTheLoad)
{
    std::filesystem::create_directories(FolderPath());
    // A FIFO with no writer would block a plain open for reading; Load has to return false instead
    // of hanging the test.
    ASSERT_EQ(::mkfifo(FilePath().c_str(), 0600), 0);
    AccessFile file(wxString::FromUTF8(FolderPath()));
    EXPECT_FALSE(file.Load(kClientId));
    EXPECT_FALSE(file.IsLoaded());
}

TEST_F(AccessFileTest, AnUnwritableFolderKeepsTheOldFile)
{
    // Root ignores permission bits, so the folder is made unwritable with a read-only bind mount
    // where the system allows it; otherwise the test is skipped.
    auto file = NewVerifiedFile();
    ASSERT_TRUE(Save(*file, "Acme"));
    const std::string before = ReadFileBytes(FilePath());
    // Binding the folder onto itself makes a mount point that can then be remounted read-only;
    // both steps need privileges, hence the skips.
    if (::mount(FolderPath().c_str(), FolderPath().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here";
    const bool readOnly =
        ::mount(nullptr, FolderPath().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    ShownAndLogged watch;
    // The save runs only if the remount worked, and before the detach, so the folder is read-only
    // during it. The detach comes before the second skip, so no mount outlives the test.
    const bool saved = readOnly && Save(*file, "Other");
    ::umount2(FolderPath().c_str(), MNT_DETACH);
    if (!readOnly)
        GTEST_SKIP() << "read-only remounts are not allowed here";
    EXPECT_FALSE(saved);
    EXPECT_THAT(watch.shown(), ElementsAre("Error - Failed to open file: " + FilePath()));
    EXPECT_EQ(ReadFileBytes(FilePath()), before);
}

TEST_F(AccessFileTest, AFullDiskNeverTruncatesTheFile)
{
    auto file = NewVerifiedFile();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Save(*file, wxString::Format("Company %d", i)));
    const std::string before = ReadFileBytes(FilePath());

    // The limit is half the current file, so the rewrite cannot fit. The lambda returns 1 if the
    // save succeeded, 0 if it failed with the expected write error shown first, and 2 otherwise;
    // the test expects 0.
    const int saveResult = RunWithFileSizeLimit(before.size() / 2, [&] {
        ShownAndLogged watch;
        const bool saved = Save(*file, "One more");
        if (saved)
            return 1;
        // The log file may be over the limit too; its own complaint may follow ours.
        return !watch.shown().empty() && watch.shown()[0] == "Error Writing to File: " + FilePath() ? 0 : 2;
    });
    EXPECT_EQ(saveResult, 0);
    // With a limit of 0, CreateNew under another password must fail too, and neither failure may
    // change the file or leave a temporary.
    const int createResult = RunWithFileSizeLimit(0, [&] { return file->CreateNew("Another-Pass") ? 1 : 0; });
    EXPECT_EQ(createResult, 0);

    EXPECT_EQ(ReadFileBytes(FilePath()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FolderPath()), {}), 1); // no temporary left
    auto again = Reopen();
    EXPECT_EQ(again->GetCompanyNames().size(), 5u);
}

TEST_F(AccessFileTest, ATinyFileSystemNeverTruncatesTheFile)
{
    std::filesystem::create_directories(FolderPath());
    // An 8 KiB tmpfs fills after a few saves; mounting needs privileges, so without them the test
    // is skipped.
    if (::mount("tmpfs", FolderPath().c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        std::string path;
        // The destructor detaches the mount on every way out of the test, failed assertions
        // included.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{FolderPath()};

    auto file = NewVerifiedFile();
    int saved = 0;
    // Saves until one fails or 100 succeed; the test needs at least one success and at least one
    // failure.
    while (saved < 100 &&
           Save(*file, wxString::Format("Company with a long name to fill the disk %d", saved)))
        ++saved;
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, 100) << "the file system never filled up";
    // The record that did not fit stays in memory; the file holds everything saved before it.
    auto again = Reopen();
    // The reloaded file holds exactly the companies saved before the failure, and the folder holds
    // only the file.
    EXPECT_EQ(again->GetCompanyNames().size(), static_cast<size_t>(saved));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FolderPath()), {}), 1);
}

} // namespace
