#pragma once
// What the application's dialogs share: the validator of password entries and the F1 key.

#include <wx/event.h>
#include <wx/valtext.h>

class wxWindow;

/// Accepts ASCII characters only and refuses the space character.
wxTextValidator PasswordValidator(wxString* text);

/// F1 in a dialog: queues a context-help command (wxEVT_MENU, wxID_HELP_CONTEXT) with `marker` as
/// its extra value to `target` (the application's top window if null) and consumes the key. Any
/// other key is passed on.
void HandleDialogHelpKey(wxKeyEvent& event, wxWindow* target, long marker = 0);
