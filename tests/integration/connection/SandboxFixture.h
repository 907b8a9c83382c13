#pragma once
// A connection test's world: the in-process sandbox, an access file of its own, scripted prompts
// and a QBOnline pointed at the sandbox.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include "LogRecorder.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "QboSandbox.h"
#include "support/ScriptedPrompts.h"
#include "support/TestHome.h"

namespace tk::test {

inline const wxString kAccessPassword = "correct horse";

class SandboxFixture : public ::testing::Test {
protected:
    explicit SandboxFixture(const qbo::SandboxOptions& options = Options()) : m_sandbox(options) {}

    static qbo::SandboxOptions Options()
    {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Tiny;
        return options;
    }

    void SetUp() override
    {
        ASSERT_NE(m_sandbox.Start(), 0);
        ClearLogFile();
        ASSERT_TRUE(m_access.CreateNew(kAccessPassword));
        ASSERT_TRUE(m_access.Load(ClientId()));
        ASSERT_TRUE(m_access.CheckPassword(kAccessPassword));
        QBOnline::Endpoints endpoints;
        endpoints.discoveryUrl = wxString::FromUTF8(m_sandbox.DiscoveryUrl());
        endpoints.apiBaseUrl = wxString::FromUTF8(m_sandbox.ApiBaseUrl());
        endpoints.redirectUrl = wxString::FromUTF8(m_sandbox.RedirectUrl());
        m_qbo = std::make_unique<QBOnline>(endpoints);
        m_qbo->SetPrompts(&m_prompts);
        // The browser: follow the sandbox's (auto-approved) authorisation page to its redirect
        // and keep what the redirect page would show the user.
        m_prompts.SetOpenUrlHandler([this](const wxString& url) { return FollowAuthorisation(url); });
    }

    void TearDown() override { m_qbo.reset(); }

    wxString ClientId() const { return wxString::FromUTF8(m_sandbox.ClientId()); }
    wxString ClientSecret() const { return wxString::FromUTF8(m_sandbox.ClientSecret()); }

    bool Connect() { return m_qbo->Connect(&m_access, ClientId(), ClientSecret()); }

    /// Script: accept the browser notice and enter what the redirect page showed (or `realmId`
    /// instead of the company id shown, when given).
    void ScriptNewAuthorisation(const std::string& realmId = {})
    {
        m_prompts.BrowserNotice(true).AuthorisationCodesFrom(
            [this, realmId](wxString& companyId, wxString& code) {
                companyId = wxString::FromUTF8(realmId.empty() ? m_shownRealmId : realmId);
                code = wxString::FromUTF8(m_shownCode);
                return !m_shownCode.empty();
            });
    }

    /// Stores the sandbox company as if it had been authorised before; returns its tokens.
    qbo::TokenSet StoreCompany()
    {
        qbo::TokenSet tokens = m_sandbox.IssueTokensFor();
        wxString name = wxString::FromUTF8(m_sandbox.CompanyName());
        EXPECT_TRUE(m_access.SaveCompany(name, wxString::FromUTF8(tokens.realmId), tokens.accessToken,
                                         tokens.refreshToken, wxDateTime::Now() + wxDateSpan::Days(100)));
        return tokens;
    }

    /// A record as the access file on disk holds it (read through a fresh object).
    struct Stored {
        bool found = false;
        wxString realmId;
        std::string accessToken;
        std::string refreshToken;
    };
    Stored ReadStored(const wxString& name)
    {
        AccessFile file(m_accessDir.path());
        Stored stored;
        if (!file.Load(ClientId()) || !file.CheckPassword(kAccessPassword))
            return stored;
        wxDateTime expiry;
        stored.found =
            file.GetCompany(name, stored.realmId, stored.accessToken, stored.refreshToken, &expiry);
        return stored;
    }
    wxArrayString StoredNames()
    {
        AccessFile file(m_accessDir.path());
        file.Load(ClientId());
        return file.GetCompanyNames();
    }
    std::string AccessFileBytes() { return ReadFileBytes(m_access.GetFilePath().utf8_string()); }

    /// Paths of the requests the sandbox saw, with the method ("POST /oauth2/v1/tokens/bearer").
    std::vector<std::string> RequestLines() const;

    bool FollowAuthorisation(const wxString& url);

    qbo::Sandbox m_sandbox;
    TempDir m_accessDir;
    AccessFile m_access{wxString::FromUTF8(m_accessDir.path())};
    ScriptedPrompts m_prompts;
    std::unique_ptr<QBOnline> m_qbo;
    std::string m_shownCode;
    std::string m_shownRealmId;
};

} // namespace tk::test
