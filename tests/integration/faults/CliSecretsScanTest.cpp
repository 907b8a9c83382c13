// The command-line front end's life (a new authorisation with the pasted code, backups in every
// form, each run refreshing the tokens, the company list), then every file it left under the home
// and backup folders looked through for the secrets it handled: access and refresh tokens, the
// client secret, the authorisation code and the access-file password. Only the password file the
// user gave and the access file (where the tokens are encrypted) may hold them; service.ini holds
// the client credentials in Base64, as configured. The secrets are never on the command line or
// in the environment of the runs either. Failure messages name files and kinds, never values.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../cli/ChildProcess.h"
#include "QBCommon/AccessFile.h"
#include "QboSandbox.h"
#include "support/SandboxSettings.h"
#include "support/TestHome.h"

namespace {

namespace fs = std::filesystem;
using tk::test::ChildResult;
using tk::test::ReadFileBytes;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

const char* const kPassword = "Secret-Scan-Pass1";
const std::string kCompany = qbo::kDefaultCompanyName;

class CliSecretsScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Tiny;
        options.autoApprove = true;
        m_sandbox = std::make_unique<qbo::Sandbox>(options);
        ASSERT_NE(m_sandbox->Start(), 0);
        fs::create_directories(DataDir());
        fs::permissions(DataDir(), fs::perms::owner_all);
        WriteFileBytes((DataDir() / "service.ini").string(), tk::test::SandboxServiceIni(*m_sandbox));
        WriteFileBytes(PasswordFile(), std::string(kPassword) + "\n");
        ::chmod(PasswordFile().c_str(), 0600);
    }

    fs::path DataDir() const { return fs::path(m_home.path()) / ".Tallykeep"; }
    std::string PasswordFile() const { return m_home.file("password"); }

    ChildResult Cli(std::vector<std::string> args, const std::string& input = {})
    {
        args.insert(args.begin(), TK_CLI_EXE);
        std::vector<std::string> env = {
            "HOME=" + m_home.path(), "XDG_CONFIG_HOME=" + m_home.path() + "/.config",
            "XDG_CACHE_HOME=" + m_home.path() + "/.cache", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(keep))
                env.push_back(std::string(keep) + "=" + value);
        m_runs.push_back(args);
        m_runs.push_back(env);
        return tk::test::Run(args, env, input);
    }

    // Remembers the tokens the access file holds now.
    void NoteStoredTokens(const std::string& when)
    {
        AccessFile file(wxString::FromUTF8(DataDir().string()));
        ASSERT_TRUE(file.Load(wxString::FromUTF8(m_sandbox->ClientId())));
        ASSERT_TRUE(file.CheckPassword(kPassword));
        wxString realmId;
        std::string access;
        std::string refresh;
        ASSERT_TRUE(file.GetCompany(wxString::FromUTF8(kCompany), realmId, access, refresh, nullptr)) << when;
        m_secrets["access token " + when] = access;
        m_secrets["refresh token " + when] = refresh;
    }

    TempDir m_home;
    std::unique_ptr<qbo::Sandbox> m_sandbox;
    std::map<std::string, std::string> m_secrets; // kind -> value
    std::vector<std::vector<std::string>> m_runs; // arguments and environments given
};

TEST_F(CliSecretsScan, NoSecretLeftInFilesArgumentsOrEnvironment)
{
    const std::string code = m_sandbox->IssueAuthorizationCode();
    m_secrets["authorisation code"] = code;
    ChildResult r =
        Cli({"authorise", "--password-file", PasswordFile()}, m_sandbox->RealmId() + "\n" + code + "\n");
    ASSERT_EQ(r.exitCode, 0) << "authorise failed";
    NoteStoredTokens("after the authorisation");

    const std::string output = (fs::path(m_home.path()) / "backups").string();
    for (const char* format : {"xml", "json", "csv"}) {
        r = Cli({"backup", "--company", kCompany, "--format", format, "--output", output, "--password-file",
                 PasswordFile()});
        ASSERT_EQ(r.exitCode, 0) << "backup as " << format << " failed";
        NoteStoredTokens(std::string("after the ") + format + " backup");
    }
    r = Cli({"companies"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(m_secrets["access token after the csv backup"],
              m_secrets["access token after the authorisation"]);

    m_secrets["client secret"] = m_sandbox->ClientSecret();
    m_secrets["access-file password"] = kPassword;

    const std::string passwordFile = fs::path(PasswordFile()).lexically_normal().string();
    const std::string accessFile = (DataDir() / AccessFile::FileName).lexically_normal().string();
    size_t files = 0;
    bool sawBackup = false;
    for (auto it = fs::recursive_directory_iterator(m_home.path()); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file())
            continue;
        const std::string path = it->path().lexically_normal().string();
        if (path == passwordFile)
            continue;
        ++files;
        sawBackup = sawBackup || path.rfind(output, 0) == 0;
        const std::string bytes = ReadFileBytes(path);
        for (const auto& [kind, value] : m_secrets)
            EXPECT_EQ(bytes.find(value), std::string::npos) << "the " << kind << " is in " << path;
    }
    EXPECT_TRUE(sawBackup);
    EXPECT_GT(files, 3u);
    EXPECT_TRUE(fs::exists(accessFile));

    for (const auto& strings : m_runs)
        for (const std::string& s : strings)
            for (const auto& [kind, value] : m_secrets)
                EXPECT_EQ(s.find(value), std::string::npos)
                    << "the " << kind << " is on a command line or in an environment";
}

} // namespace
