#pragma once
// What the application's dialogs share: the validator of password entries, the F1 key and the
// help pages of the dialogs of the Options menu.

#include <wx/event.h>
#include <wx/valtext.h>

class wxButton;
class wxDialog;
class wxWindow;

/// Accepts ASCII characters only and refuses the space character.
wxTextValidator PasswordValidator(wxString* text);

/// F1 in a dialog: queues a context-help command (wxEVT_MENU, wxID_HELP_CONTEXT) with `marker` as
/// its extra value to `target` (the application's top window if null) and consumes the key. Any
/// other key is passed on.
void HandleDialogHelpKey(wxKeyEvent& event, wxWindow* target, long marker = 0);

/// The help book's sections (their ID in its contents) of the dialogs of the Options menu.
enum HelpSection : int { kVerifyHelp = 6, kRestoreHelp = 7, kNightlyHelp = 8 };

/// The marker a help request carries for `section`, and the section a marker asks for (0 when it
/// asks for none of them).
long HelpSectionMarker(HelpSection section);
int HelpSectionOf(long marker);

/// Gives `dialog` its help page: F1 anywhere in the dialog and the returned "&Help" button (for
/// the dialog to place) ask the dialog's parent, else the top window, for `section`.
wxButton* AddHelpSection(wxDialog* dialog, HelpSection section);
