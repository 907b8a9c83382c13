// The "Backups and Verification" dialog: the company folders of the output folder and their
// backups with verdicts; a verification run from the dialog on a whole and on a damaged backup.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/utils.h>

#include "app/BackupsDialog.h"
#include "verify/Sha256.h"

namespace fs = std::filesystem;
using namespace tk::verify;

namespace {

// Missing parent folders are created first. The stream truncates any existing file, which is how
// tests replace a page's bytes.
void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A company folder with one backup of two JSON files and its manifest.
// With `base`, a change backup building on that stamp.
void MakeBackup(const fs::path& folder, const std::string& company, const std::string& stamp,
                const std::string& base = {})
{
    // The kind is left at its default unless a base stamp is given. In that case the manifest
    // describes changes built on that stamp.
    Manifest m;
    if (!base.empty()) {
        m.kind = Manifest::kChanges;
        m.base = base;
    }
    m.program = "Tallykeep 1.9";
    m.companyName = company;
    m.stamp = stamp;
    m.forms = {"json"};
    m.complete = true;
    const std::vector<std::pair<std::string, std::string>> files = {
        {company + "-CompanyInfo-" + stamp + ".json", R"({"CompanyInfo":{"CompanyName":"A"},"time":"t"})"},
        {company + "-Customer-" + stamp + "-1.json",
         R"({"QueryResponse":{"Customer":[{"Id":"1"},{"Id":"2"}]}})"},
    };
    m.entities = {{"CompanyInfo", 1, 1, 1, ""}, {"Customer", 1, 2, 2, ""}};
    // Each file is written before it is hashed, so the sha256 and size in the manifest match the
    // bytes on disk. The manifest is written last, after all its entries are known.
    for (const auto& [name, bytes] : files) {
        Write(folder / name, bytes);
        ManifestFile f;
        f.path = name;
        // Any file name containing "Customer" counts as a Customer page with two records, matching
        // the two Ids in its JSON. Every other file counts as CompanyInfo with one record.
        f.entity = name.find("Customer") != std::string::npos ? "Customer" : "CompanyInfo";
        f.records = f.entity == "Customer" ? 2 : 1;
        std::string error;
        // HashFile fills the digest and size. On failure its error text is added to the test's
        // message.
        EXPECT_TRUE(HashFile((folder / name).string(), f.sha256, f.size, error)) << error;
        m.files.push_back(f);
    }
    Write(folder / ManifestFileName(company, stamp), ManifestToText(m));
}

bool WaitForVerification(BackupsDialog& dialog)
{
    // This polls for at most 3000 rounds of 10 ms, about 30 seconds. Yielding lets the dialog
    // process the events its verification posts.
    for (int i = 0; i < 3000 && dialog.IsVerifying(); ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    // One more Yield handles whatever was posted as verification finished. The return is true only
    // if it actually ended.
    wxTheApp->Yield(true);
    return !dialog.IsVerifying();
}

class BackupsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_output = fs::path(wxGetHomeDir().utf8_string()) / "backups-dialog-test";
        // Leftovers from an earlier run are removed so they cannot add backups to the lists.
        fs::remove_all(m_output);
        // Acme gets two full backups a day apart and Zenith Ltd gets one. The folder with no
        // backups is expected to stay out of the company list.
        MakeBackup(m_output / "Acme", "Acme", "2026-12-14-020000");
        MakeBackup(m_output / "Acme", "Acme", "2026-12-15-020000");
        MakeBackup(m_output / "Zenith Ltd", "Zenith Ltd", "2026-12-15-030000");
        fs::create_directories(m_output / "empty folder");
    }
    void TearDown() override { fs::remove_all(m_output); }

    fs::path m_output;
};

} // namespace

TEST_F(BackupsDialogTest, ListsCompanyFoldersWithTheConnectedOneFirst)
{
    BackupsDialog dialog(nullptr, wxString::FromUTF8(m_output.string()),
                         wxString::FromUTF8((m_output / "Zenith Ltd").string()));
    auto* company = dynamic_cast<wxChoice*>(dialog.FindWindow("company"));
    auto* list = dynamic_cast<wxListCtrl*>(dialog.FindWindow("backups"));
    ASSERT_TRUE(company && list);
    // Acme sorts after Zenith Ltd here because the connected folder is listed first.
    ASSERT_EQ(company->GetCount(), 2u); // the empty folder holds no backups
    EXPECT_EQ(company->GetString(0), "Zenith Ltd");
    EXPECT_EQ(company->GetString(1), "Acme");
    ASSERT_EQ(list->GetItemCount(), 1);

    // SetSelection sends no wxEVT_CHOICE, so the event is sent by hand to make the dialog reload
    // its list for Acme.
    company->SetSelection(1);
    wxCommandEvent choice(wxEVT_CHOICE, company->GetId());
    choice.SetEventObject(company);
    company->GetEventHandler()->ProcessEvent(choice);
    ASSERT_EQ(list->GetItemCount(), 2);
    // The stamp from the 15th comes before the one from the 14th.
    EXPECT_EQ(list->GetItemText(0, 0), "2026-12-15-020000"); // newest first
    EXPECT_EQ(list->GetItemText(0, 3), "3");
    EXPECT_EQ(list->GetItemText(0, 6), "complete");
}

TEST_F(BackupsDialogTest, VerifiesTheSelectedBackupAndNamesWhatIsWrong)
{
    {
        BackupsDialog dialog(nullptr, wxString::FromUTF8(m_output.string()), wxString());
        dialog.VerifySelected();
        ASSERT_TRUE(WaitForVerification(dialog));
        // With no connected folder, the selected backup is Acme's from the 15th, the same one the
        // damaged run below reports on.
        EXPECT_NE(dialog.GetFindings().Find("verified: 2 files"), wxNOT_FOUND) << dialog.GetFindings();
    }

    const fs::path page = m_output / "Acme" / "Acme-Customer-2026-12-15-020000-1.json";
    std::string bytes;
    {
        std::ifstream in(page, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Overwriting one byte keeps the file size the same, so only the hash can reveal the damage.
    bytes[5] = 'X';
    Write(page, bytes);
    BackupsDialog dialog(nullptr, wxString::FromUTF8(m_output.string()), wxString());
    dialog.VerifySelected();
    ASSERT_TRUE(WaitForVerification(dialog));
    const wxString findings = dialog.GetFindings();
    EXPECT_NE(findings.Find("damaged: Acme-Customer-2026-12-15-020000-1.json"), wxNOT_FOUND) << findings;
    EXPECT_NE(findings.Find("DAMAGED: 1 of 2 files"), wxNOT_FOUND) << findings;
    auto* list = dynamic_cast<wxListCtrl*>(dialog.FindWindow("backups"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetItemText(0, 6), "DAMAGED");
}

TEST_F(BackupsDialogTest, AChangeBackupIsVerifiedWithTheBackupItBuildsOn)
{
    const fs::path acme = m_output / "Acme";
    MakeBackup(acme, "Acme", "2026-12-16-020000", "2026-12-15-020000");
    const fs::path basePage = acme / "Acme-Customer-2026-12-15-020000-1.json";
    // Replacing "2" with "9" keeps the base page the same length, so only its hash differs and the
    // base is reported damaged.
    Write(basePage, R"({"QueryResponse":{"Customer":[{"Id":"1"},{"Id":"9"}]}})");

    BackupsDialog dialog(nullptr, wxString::FromUTF8(m_output.string()), wxString::FromUTF8(acme.string()));
    auto* list = dynamic_cast<wxListCtrl*>(dialog.FindWindow("backups"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetItemText(0, 0), "2026-12-16-020000");
    // Column 7 names the kind: a change backup with its base's stamp, or "full".
    EXPECT_EQ(list->GetItemText(0, 7), "changes of 2026-12-15-020000");
    EXPECT_EQ(list->GetItemText(1, 7), "full");

    dialog.VerifySelected();
    ASSERT_TRUE(WaitForVerification(dialog));
    const wxString findings = dialog.GetFindings();
    // The change backup's own files are whole; the chain is not, because its base is damaged.
    EXPECT_NE(findings.Find("verified: 2 files"), wxNOT_FOUND) << findings;
    EXPECT_NE(findings.Find("Base 2026-12-15-020000: DAMAGED"), wxNOT_FOUND) << findings;
    EXPECT_EQ(findings.Find("Base 2026-12-14-020000"), wxNOT_FOUND) << "a full base ends the chain";
    // The row of the change backup shows DAMAGED even though its own files are whole, because its
    // chain fails.
    EXPECT_EQ(list->GetItemText(0, 6), "DAMAGED");
}
