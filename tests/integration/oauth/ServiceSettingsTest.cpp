/*
 * Tests how ServiceSettings gets its addresses and client credentials. Load falls back to the
 * constants from BuildSettings.h when no user file exists. Otherwise each non-empty key in the
 * [Service] section of service.ini overrides them one by one, and the value is taken literally.
 * The derived addresses join base URLs and fixed paths with exactly one slash. A last test covers
 * SecretString, which prints as asterisks, survives a copy, and is emptied by a move or by Wipe.
 */
#include <gtest/gtest.h>

#include <BuildSettings.h>
#include <sstream>
#include <unistd.h>

#include "Common/PrivateFiles.h"
#include "Common/SecretString.h"
#include "Common/ServiceSettings.h"
#include "support/TestHome.h"

using tk::ServiceSettings;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

namespace {

TEST(ServiceSettings, WithoutUserFileTheBuildValuesHold)
{
    // No service.ini was written to the fresh temporary folder, so every value comes from the
    // build.
    const ServiceSettings s = ServiceSettings::Load(TempDir().file("service.ini"));
    EXPECT_EQ(s.discoveryUrl, TK_BUILD_DISCOVERY_URL);
    EXPECT_EQ(s.apiBaseUrl, TK_BUILD_API_BASE_URL);
    EXPECT_EQ(s.webSiteBaseUrl, TK_BUILD_WEBSITE_BASE_URL);
    EXPECT_EQ(s.clientIdB64.Reveal(), TK_BUILD_CLIENT_ID_B64);
    EXPECT_EQ(s.clientSecretB64.Reveal(), TK_BUILD_CLIENT_SECRET_B64);
}

TEST(ServiceSettings, UserFileOverridesKeyByKey)
{
    TempDir dir;
    const std::string ini = dir.file("service.ini");
    // The user file holds a comment, spaces around '=' and after a value, an empty value,
    // characters that look like an environment variable and an escape, and a second section with
    // the same key; only keys under [Service] are read.
    WriteFileBytes(ini, "# local sandbox\n"
                        "[Service]\n"
                        "DiscoveryUrl=http://127.0.0.1:4711/.well-known/openid_configuration/\n"
                        "ApiBaseUrl = http://127.0.0.1:4711 \n"
                        "WebSiteBaseUrl=\n"
                        "ClientId=dGFsbHlrZWVwLXNhbmRib3gtY2xpZW50\n"
                        "ClientSecret=dGIrnGzqIPTfOZIqeqMte4psa8PkndX7$HOME\\n\n"
                        "[Other]\n"
                        "ApiBaseUrl=http://elsewhere\n");
    const ServiceSettings s = ServiceSettings::Load(ini);
    EXPECT_EQ(s.discoveryUrl, "http://127.0.0.1:4711/.well-known/openid_configuration/");
    // The spaces around the value are trimmed, and [Other]'s ApiBaseUrl is ignored.
    EXPECT_EQ(s.apiBaseUrl, "http://127.0.0.1:4711");
    EXPECT_EQ(s.webSiteBaseUrl, TK_BUILD_WEBSITE_BASE_URL); // empty value keeps the build's
    EXPECT_EQ(s.clientIdB64.Reveal(), "dGFsbHlrZWVwLXNhbmRib3gtY2xpZW50");
    // Taken literally: no environment variables, no escape sequences.
    EXPECT_EQ(s.clientSecretB64.Reveal(), "dGIrnGzqIPTfOZIqeqMte4psa8PkndX7$HOME\\n");
    // "/v3/company/" is added to the overridden API base.
    EXPECT_EQ(s.AccountingApiBase(), "http://127.0.0.1:4711/v3/company/");
}

TEST(ServiceSettings, LoadReadsTheFileInTheUserDataFolder)
{
    // The folder has to exist before the file can be written into it.
    ASSERT_TRUE(tk::EnsurePrivateDir(tk::UserDataDir()));
    EXPECT_EQ(ServiceSettings::UserFilePath(), tk::UserDataDir() + "/service.ini");
    WriteFileBytes(ServiceSettings::UserFilePath().ToStdString(),
                   "[Service]\nWebSiteBaseUrl=http://127.0.0.1:1/\n");
    // Load without an argument reads UserFilePath. The file is deleted right away, before any
    // expectation can fail, so no later test picks it up.
    const ServiceSettings s = ServiceSettings::Load();
    ::unlink(ServiceSettings::UserFilePath().utf8_string().c_str());
    EXPECT_EQ(s.webSiteBaseUrl, "http://127.0.0.1:1/");
    EXPECT_EQ(s.discoveryUrl, TK_BUILD_DISCOVERY_URL);
}

TEST(ServiceSettings, AddressesAreJoinedWithOneSlash)
{
    struct Case {
        const char* apiBase;
        const char* webSite;
        const char* accounting;
        const char* redirect;
    };
    // Bases with or without a trailing slash, and API bases that already end in /v3/company with
    // or without a slash, all give the same joined result; in the last case "/v3/company" gets
    // only a slash added, not a second "/v3/company/".
    const Case cases[] = {
        {"https://q.example", "https://w.example", "https://q.example/v3/company/",
         "https://w.example/soft/Tallykeep/authorised2.html"},
        {"https://q.example/", "https://w.example/", "https://q.example/v3/company/",
         "https://w.example/soft/Tallykeep/authorised2.html"},
        {"http://127.0.0.1:5/v3/company/", "http://127.0.0.1:5", "http://127.0.0.1:5/v3/company/",
         "http://127.0.0.1:5/soft/Tallykeep/authorised2.html"},
        {"http://127.0.0.1:5/v3/company", "http://127.0.0.1:5/", "http://127.0.0.1:5/v3/company/",
         "http://127.0.0.1:5/soft/Tallykeep/authorised2.html"},
    };
    for (const Case& c : cases) {
        ServiceSettings s;
        s.apiBaseUrl = c.apiBase;
        s.webSiteBaseUrl = c.webSite;
        EXPECT_EQ(s.AccountingApiBase(), c.accounting) << c.apiBase;
        EXPECT_EQ(s.RedirectUrl(), c.redirect) << c.webSite;
    }
    ServiceSettings s;
    s.webSiteBaseUrl = "https://w.example/";
    // The version list and the product page both hang off the website base.
    EXPECT_EQ(s.VersionListUrl(), "https://w.example/soft/versions.txt");
    EXPECT_EQ(s.ProductPageUrl(), "https://w.example/soft/Tallykeep/");
}

TEST(SecretString, PrintsAsAsterisksAndWipesOnRequest)
{
    tk::SecretString secret("refresh-token-value");
    std::ostringstream printed;
    printed << secret;
    // Printing always gives eight asterisks, whatever the value's length (19 characters here), and
    // gtest's printer does the same, so failure messages never show the value.
    EXPECT_EQ(printed.str(), "********");
    EXPECT_EQ(::testing::PrintToString(secret), "********");

    tk::SecretString copy = secret;
    EXPECT_EQ(copy.Reveal(), "refresh-token-value");
    tk::SecretString moved = std::move(copy);
    // A move empties the source, and Wipe empties the target too.
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): a moved-from secret is wiped
    EXPECT_EQ(moved.Reveal(), "refresh-token-value");
    moved.Wipe();
    EXPECT_TRUE(moved.empty());
}

} // namespace
