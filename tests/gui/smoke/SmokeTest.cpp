/*
 * Checks that the test hook answers a modal message box and that its answer, No, is what
 * wxMessageBox returns.
 */
#include "support/GuiTestHook.h"

#include <wx/frame.h>
#include <wx/msgdlg.h>

TEST(GuiSmoke, ModalDialogIsAnsweredByTheTestHook)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Tallykeep");
    frame->Show();
    int answer = 0;
    wxTEST_DIALOG(answer = wxMessageBox("Proceed?", "Tallykeep", wxYES_NO, frame),
                  wxExpectModal<wxMessageDialog>(wxNO));
    EXPECT_EQ(answer, wxNO);
    frame->Destroy();
}
