/*
 * Tests ChooseDirectoryStart, which picks the folder a chooser opens in, and ChooseDirectory,
 * which shows a wxDirDialog with a prompt and writes the choice back. wxTEST_DIALOG answers the
 * modal dialog through CancelDirDialog, so no person is needed.
 */
#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/stdpaths.h>

#include "support/GuiTestHook.h"
#include "support/TestHome.h"

#include "app/ChooseDirectory.h"

namespace {

// Cancels the folder chooser and notes its prompt.
class CancelDirDialog : public wxExpectModalBase<wxDirDialog> {
public:
    explicit CancelDirDialog(wxString* prompt) : m_prompt(prompt) {}

protected:
    // Records the dialog's prompt and cancels, as a person pressing Cancel would.
    int OnInvoked(wxDirDialog* dialog) const override
    {
        *m_prompt = dialog->GetMessage();
        return wxID_CANCEL;
    }

private:
    wxString* m_prompt;
};

TEST(ChooseDirectory, StartsInTheGivenFolderOnlyIfItExists)
{
    tk::test::TempDir existing;
    // An existing folder is used as it is. A missing path, an empty string or a plain file all
    // fall back to the application documents folder.
    EXPECT_EQ(gsFileCommon::ChooseDirectoryStart(existing.path()), existing.path());
    const wxString documents = wxStandardPaths::Get().GetAppDocumentsDir();
    EXPECT_EQ(gsFileCommon::ChooseDirectoryStart(existing.file("missing")), documents);
    EXPECT_EQ(gsFileCommon::ChooseDirectoryStart(""), documents);
    tk::test::WriteFileBytes(existing.file("file"), "x");
    EXPECT_EQ(gsFileCommon::ChooseDirectoryStart(existing.file("file")), documents);
}

TEST(ChooseDirectory, CancelLeavesTheFolderUnchanged)
{
    const wxString missing = tk::test::TemporaryHome() + "/no/such/folder";
    wxString folder = missing;
    wxString prompt;
    int rc = 0;
    // The folder starts as a missing path. After the cancel it must still hold that path, not the
    // start folder the dialog was opened in.
    wxTEST_DIALOG(rc = gsFileCommon::ChooseDirectory(nullptr, folder, "Choose the output folder"),
                  CancelDirDialog(&prompt));
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(prompt, "Choose the output folder");
    EXPECT_EQ(folder, missing);
}

} // namespace
