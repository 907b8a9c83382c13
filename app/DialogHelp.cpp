#include "app/DialogHelp.h"

#include <wx/app.h>
#include <wx/window.h>

wxTextValidator PasswordValidator(wxString* text)
{
    wxTextValidator validator(wxFILTER_ASCII | wxFILTER_EXCLUDE_CHAR_LIST, text);
    validator.SetCharExcludes(" ");
    return validator;
}

void HandleDialogHelpKey(wxKeyEvent& event, wxWindow* target, long marker)
{
    if (event.GetKeyCode() != WXK_F1) {
        event.Skip();
        return;
    }
    if (!target)
        target = wxTheApp->GetTopWindow();
    if (!target)
        return;
    auto* help = new wxCommandEvent(wxEVT_MENU, wxID_HELP_CONTEXT);
    help->SetExtraLong(marker);
    // Queued: the main window is disabled while the dialog is modal, and the help must open
    // without ending the dialog.
    wxQueueEvent(target, help);
}
