#include "support/GuiTestHook.h"

#include "DialogAnswers.h"

#include <wx/app.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

namespace tk::test {

void OpenDialog(wxDialog* dlg)
{
    // Showing a dialog the first time fills its controls from their validators' values, as
    // ShowModal does before the user types.
    dlg->Show();
}

int PressDialogButton(wxDialog* dlg, wxWindowID id)
{
    auto* button = dynamic_cast<wxButton*>(dlg->FindWindow(id));
    if (!button) {
        ADD_FAILURE() << "the dialog has no button " << id;
        return wxID_CANCEL;
    }
    // The test hook stands in for ShowModal, so the dialog runs without a modal loop: a button that
    // ends it hides it (without recording a result). It ended with OK if OK hid it, otherwise as
    // cancelled.
    if (!dlg->IsShown()) {
        ADD_FAILURE() << "open the dialog (OpenDialog) before filling it in";
        return wxID_CANCEL;
    }
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    if (dlg->IsShown())
        return wxID_NONE;
    return id == dlg->GetAffirmativeId() ? id : wxID_CANCEL;
}

} // namespace tk::test

int ChooseCompany::OnInvoked(wxSingleChoiceDialog* dlg) const
{
    if (m_seen) {
        tk::test::SeenDialog seen;
        seen.title = dlg->GetTitle();
        seen.initialSelection = dlg->GetSelection();
        seen.style = dlg->GetWindowStyle();
        seen.icons = dlg->GetIcons();
        // The message is shown one static text per line.
        wxArrayString lines;
        for (wxWindow* child : dlg->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                lines.push_back(text->GetLabel());
            if (auto* list = dynamic_cast<wxListBox*>(child))
                seen.choices = list->GetStrings();
        }
        seen.message = wxJoin(lines, '\n', '\0');
        m_seen->push_back(seen);
    }
    if (m_index < 0)
        return wxID_CANCEL;
    // The dialog's own OK handler ends a modal loop, which the hook never started.
    dlg->SetSelection(m_index);
    return wxID_OK;
}

int AnswerMessage::OnInvoked(wxMessageDialog* dlg) const
{
    if (m_seen) {
        tk::test::SeenDialog seen;
        seen.title = dlg->GetTitle();
        seen.message = dlg->GetMessage();
        seen.style = dlg->GetMessageDialogStyle();
        m_seen->push_back(seen);
    }
    return m_answer;
}
