// After a whole life of a connection through the core that both front ends share (a new
// authorisation, backups in every form, connecting again with a token refresh, another backup,
// de-authorisation), no access token, refresh token, client secret, authorisation code or
// access-file password is in any file under the home folder, the access file's folder or the
// backup folder, except encrypted inside the access file; nor in the process's arguments or
// environment. Failure messages name the file and the kind of secret, never the secret.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../backup/BackupFixture.h"
#include "../connection/SandboxFixture.h"
#include "Common/ComLog.h"
#include "backup/WorkerThread.h"

namespace {

using tk::test::ReadFileBytes;
using tk::test::RecordingProgress;
using tk::test::TempDir;

class SecretsScan : public tk::test::SandboxFixture {
protected:
    // Runs one backup of the connected company into `folder` and returns its result text.
    std::string Backup(const std::string& folder, bool xml, bool json, bool csv, bool structured)
    {
        RecordingProgress progress;
        auto* worker = new WorkerThread(&progress);
        if (worker->Create() != wxTHREAD_NO_ERROR) {
            delete worker;
            ADD_FAILURE() << "cannot create the worker thread";
            return {};
        }
        worker->m_connection = m_qbo.get();
        worker->m_backupFolder = wxString::FromUTF8(folder);
        worker->m_saveXml = xml;
        worker->m_saveJson = json;
        worker->m_saveCsv = csv;
        worker->m_structuredXml = structured;
        worker->m_structuredJson = structured;
        worker->SetPauses(0, 20);
        if (worker->Run() != wxTHREAD_NO_ERROR) {
            ADD_FAILURE() << "cannot start the worker thread";
            return {};
        }
        EXPECT_TRUE(progress.WaitForEnd());
        return progress.ResultText().utf8_string();
    }

    // Remembers the tokens the access file holds now for the company.
    void NoteStoredTokens(const char* when)
    {
        const Stored stored = ReadStored(m_qbo->GetCompanyName());
        ASSERT_TRUE(stored.found) << when;
        m_secrets[std::string("access token ") + when] = stored.accessToken;
        m_secrets[std::string("refresh token ") + when] = stored.refreshToken;
    }

    std::map<std::string, std::string> m_secrets; // kind -> value
};

std::vector<std::string> FilesUnder(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path().string());
    return files;
}

TEST_F(SecretsScan, NoSecretInAnyFileArgumentOrEnvironmentAfterAWholeLife)
{
    TempDir output;
    // A new authorisation in the browser.
    ScriptNewAuthorisation();
    ASSERT_TRUE(Connect());
    m_secrets["authorisation code"] = m_shownCode;
    NoteStoredTokens("after the authorisation");
    EXPECT_EQ(Backup(output.path() + "/first", true, true, true, true).rfind("Downloaded 111 of 111", 0), 0u);

    // Connecting again refreshes the tokens.
    m_qbo->Disconnect();
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());
    NoteStoredTokens("after the refresh");
    EXPECT_NE(m_secrets["access token after the refresh"], m_secrets["access token after the authorisation"]);
    EXPECT_EQ(Backup(output.path() + "/second", false, true, false, false).rfind("Downloaded 37 of 37", 0),
              0u);

    // De-authorisation revokes them.
    EXPECT_TRUE(m_qbo->DeAuthorise());
    m_qbo.reset();

    m_secrets["client secret"] = m_sandbox.ClientSecret();
    m_secrets["access-file password"] = tk::test::kAccessPassword.utf8_string();
    for (const auto& [kind, value] : m_secrets)
        ASSERT_GE(value.size(), 8u) << kind << " is too short to look for";

    const std::string accessFile = m_access.GetFilePath().utf8_string();
    std::vector<std::string> files;
    for (const std::string& root : {tk::test::TemporaryHome(), m_accessDir.path(), output.path()})
        for (const std::string& f : FilesUnder(root))
            files.push_back(f);
    // The files most likely to catch a secret were written and are looked through.
    for (const wxString& expected : {ComLog().GetFullPath(), wxString::FromUTF8(accessFile)})
        EXPECT_NE(std::find(files.begin(), files.end(), expected.utf8_string()), files.end()) << expected;
    size_t scanned = 0;
    for (const std::string& file : files) {
        const std::string bytes = ReadFileBytes(file);
        scanned += bytes.size();
        for (const auto& [kind, value] : m_secrets)
            EXPECT_EQ(bytes.find(value), std::string::npos) << "the " << kind << " is in " << file;
    }
    EXPECT_GT(scanned, 0u);
    // The access file holds the latest tokens, encrypted: they are in it, only not in clear.
    EXPECT_TRUE(std::filesystem::exists(accessFile));

    for (const char* proc : {"/proc/self/cmdline", "/proc/self/environ"}) {
        const std::string bytes = ReadFileBytes(proc);
        ASSERT_FALSE(bytes.empty()) << proc;
        for (const auto& [kind, value] : m_secrets)
            EXPECT_EQ(bytes.find(value), std::string::npos) << "the " << kind << " is in " << proc;
    }
}

} // namespace
