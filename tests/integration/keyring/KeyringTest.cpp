// The access-file password in a real Secret Service (GNOME Keyring's daemon on a private session
// bus, started by the test): stored, read back, replaced, kept apart per access file, forgotten;
// and a clear answer when no keyring can be reached. Each test runs in a process of its own, as
// libsecret keeps its connection to the service for the life of the process.

#include "keyring/Keyring.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/SecretService.h"
#include "support/TestHome.h"

using namespace tk::keyring;

namespace {

// Every file under `folder` whose bytes hold `text`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

} // namespace

TEST(Keyring, KeepsReplacesAndForgetsThePasswordOfEachAccessFile)
{
    tk::test::TempDir home;
    tk::test::SecretServiceSession session(home.path());
    ASSERT_TRUE(session.Ok()) << session.Error();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.Address().c_str(), 1);

    const std::string first = "/home/someone/.Tallykeep/setup.dat",
                      second = "/srv/books/.Tallykeep/setup.dat";
    tk::SecretString password;
    EXPECT_EQ(LookupPassword(first, password).status, Status::NotFound);

    ASSERT_EQ(StorePassword(first, tk::SecretString("Tk-Pass-1!")).status, Status::Ok);
    ASSERT_EQ(StorePassword(second, tk::SecretString("Other-Pass-2")).status, Status::Ok);
    ASSERT_EQ(LookupPassword(first, password).status, Status::Ok);
    EXPECT_EQ(password.Reveal(), "Tk-Pass-1!");
    // Storing again replaces, and leaves the other access file's password alone.
    ASSERT_EQ(StorePassword(first, tk::SecretString("Tk-Pass-3?")).status, Status::Ok);
    ASSERT_EQ(LookupPassword(first, password).status, Status::Ok);
    EXPECT_EQ(password.Reveal(), "Tk-Pass-3?");
    ASSERT_EQ(LookupPassword(second, password).status, Status::Ok);
    EXPECT_EQ(password.Reveal(), "Other-Pass-2");
    // The keyring keeps it encrypted: no file of the session holds it in the clear.
    EXPECT_TRUE(FilesHolding(home.path(), "Tk-Pass-3?").empty());

    EXPECT_EQ(ForgetPassword(first).status, Status::Ok);
    const Result gone = LookupPassword(first, password);
    EXPECT_EQ(gone.status, Status::NotFound);
    EXPECT_TRUE(password.Reveal().empty());
    EXPECT_NE(gone.message.find(first), std::string::npos) << gone.message;
    EXPECT_EQ(ForgetPassword(first).status, Status::NotFound);
    ASSERT_EQ(LookupPassword(second, password).status, Status::Ok);
}

TEST(Keyring, WithoutASessionBusItSaysSo)
{
    tk::test::TempDir home;
    const std::string nowhere = "unix:path=" + home.path() + "/no-bus-here";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    tk::SecretString password;
    for (const Result& r :
         {LookupPassword("/a/setup.dat", password), StorePassword("/a/setup.dat", tk::SecretString("x")),
          ForgetPassword("/a/setup.dat")}) {
        EXPECT_EQ(r.status, Status::Unavailable) << r.message;
        EXPECT_NE(r.message.find("desktop keyring cannot be reached"), std::string::npos) << r.message;
    }
}
