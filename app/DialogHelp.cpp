#include "app/DialogHelp.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/window.h>

wxTextValidator PasswordValidator(wxString* text)
{
    wxTextValidator validator(wxFILTER_ASCII | wxFILTER_EXCLUDE_CHAR_LIST, text);
    validator.SetCharExcludes(" ");
    return validator;
}

namespace {
// Far above the ids wxNewId gives out, one of which marks the code dialog's request; 0 is no marker.
constexpr long kSectionMarkerBase = 100000;

void RequestHelp(wxWindow* target, long marker)
{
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
} // namespace

void HandleDialogHelpKey(wxKeyEvent& event, wxWindow* target, long marker)
{
    if (event.GetKeyCode() != WXK_F1) {
        event.Skip();
        return;
    }
    RequestHelp(target, marker);
}

long HelpSectionMarker(HelpSection section)
{
    return kSectionMarkerBase + section;
}

int HelpSectionOf(long marker)
{
    for (HelpSection section : {kVerifyHelp, kRestoreHelp, kNightlyHelp})
        if (marker == HelpSectionMarker(section))
            return section;
    return 0;
}

wxButton* AddHelpSection(wxDialog* dialog, HelpSection section)
{
    auto* button = new wxButton(dialog, wxID_HELP, _("&Help"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "help");
    button->Bind(wxEVT_BUTTON, [dialog, section](wxCommandEvent&) {
        RequestHelp(dialog->GetParent(), HelpSectionMarker(section));
    });
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog, section](wxKeyEvent& event) {
        HandleDialogHelpKey(event, dialog->GetParent(), HelpSectionMarker(section));
    });
    return button;
}
