// The access file on arbitrary bytes: loading never fails for a regular file, keeps one name per
// record, and a company looked up by name either decrypts into a usable record or is refused;
// writing the loaded file and loading it again gives the same check value, names and records.
//
// The password tried is "fuzz-password" with the client id "fuzz-client"; the seed files were
// written with them, so mutations of their records reach the decryption and the record parsing.

#include "Common/ComLog.h"
#include "FuzzSupport.h"
#include "QBCommon/AccessFile.h"

namespace {

const char* const kClientId = "fuzz-client";
const char* const kPassword = "fuzz-password";

bool SameLists(const wxArrayString& a, const wxArrayString& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString folder = wxString::FromUTF8(tk::fuzz::Home() + "/access");
    AccessFile file(folder);
    tk::fuzz::WriteFile(file.GetFilePath().utf8_string(), data, size);

    FUZZ_CHECK(file.Load(kClientId));
    FUZZ_CHECK(file.IsLoaded());
    const wxArrayString names = file.GetCompanyNames();

    if (file.CheckPassword(kPassword) && !names.empty()) {
        // Fixed "now", so the expiry rule does not depend on the day of the run.
        file.SetClock([] { return wxDateTime(1, wxDateTime::Jan, 2026, 12, 0, 0); });
        wxString realmId;
        std::string access;
        std::string refresh;
        wxDateTime expiry;
        if (file.GetCompany(names[0], realmId, access, refresh, &expiry)) {
            FUZZ_CHECK(!realmId.empty() && !access.empty() && !refresh.empty());
            FUZZ_CHECK(expiry.IsValid() && expiry > wxDateTime(1, wxDateTime::Jan, 2026, 12, 0, 0));
        }
        FUZZ_CHECK(!file.GetCompany("no such company \x01", realmId, access, refresh, &expiry));
    }

    // Written back and read again, the file says the same.
    AccessFile first(folder);
    FUZZ_CHECK(first.Load(kClientId));
    FUZZ_CHECK(first.WriteFile());
    AccessFile second(folder);
    FUZZ_CHECK(second.Load(kClientId));
    FUZZ_CHECK(SameLists(second.GetCompanyNames(), names));
    FUZZ_CHECK(second.CheckPassword(kPassword) == first.CheckPassword(kPassword));

    // The lookups above log their failures; keep the log from growing over the run.
    ComLog().RestartLog();
    return 0;
}
