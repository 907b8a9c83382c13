// The main window's own small commands: about box, help, context help, keyboard hook, the output
// format radio buttons, closing, and the update check.

#include <wx/helpbase.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "Common/CheckUpdatesCurl.h"
#include "Common/ComLog.h"
#include "app/AboutDialog.h"
#include "app/Browser.h"
#include "app/DialogHelp.h"
#include "app/MainApp.h"
#include "app/MainFrame.h"
#include "app/Resources.h"

void MainFrame::OnAbout(wxCommandEvent&)
{
    // Emptying the status line first, as most commands here do, clears whatever message the
    // previous command left there.
    wxLogStatus("");
    const MainApp& app = wxGetApp();
    AboutDialog about(this, app.m_productName, app.m_titleText, app.m_copyright, app.m_aboutLine1,
                      app.m_aboutLine2);
    about.ShowModal();
}

void MainFrame::OnHelpMain(wxCommandEvent&)
{
    wxLogStatus("");
    // Without a help controller the command does nothing.
    if (wxHelpControllerBase* help = wxGetApp().m_help)
        help->DisplayContents();
}

void MainFrame::OnLicence(wxCommandEvent&)
{
    wxLogStatus("");
    if (wxHelpControllerBase* help = wxGetApp().m_help)
        help->DisplaySection(1);
}

// The topic starts from m_helpTopic. The event's extra value can override it: ID_AUTHCODE_HELP
// gives topic 5, and a nonzero HelpSectionOf result gives that section. For example, a topic of 3
// from an open password dialog with an extra value of 0 stays 3, unless HelpSectionOf(0) gives a
// section.
void MainFrame::OnHelpContext(wxCommandEvent& event)
{
    wxLogStatus("");
    // Compared unsigned, so a negative topic is as invalid as one above 5.
    unsigned topic = static_cast<unsigned>(m_helpTopic);
    // This check runs before the extra value can override the topic, so an out-of-range
    // m_helpTopic rejects even a request from the authorisation-code dialog.
    if (topic > 5) {
        ComLog().LogError(wxString::Format("Unknown Help Topic %i.", m_helpTopic));
        return;
    }
    if (event.GetExtraLong() == ID_AUTHCODE_HELP)
        topic = 5;
    else if (const int section = HelpSectionOf(event.GetExtraLong()))
        topic = static_cast<unsigned>(section);
    wxHelpControllerBase* help = wxGetApp().m_help;
    if (!help)
        return;
    // Topic 0 means no dialog and no section, so the contents page is shown.
    if (topic == 0)
        help->DisplayContents();
    else
        help->DisplaySection(static_cast<int>(topic));
}

void MainFrame::OnCharHook(wxKeyEvent& event)
{
    // A modal dialog disables this window; its keys are its own.
    if (!IsEnabled()) {
        event.Skip();
        return;
    }
    wxLogStatus("");
    if (event.GetKeyCode() == WXK_F1) {
        // F1 becomes a wxID_HELP_CONTEXT menu command, so it is handled the same way as that
        // command. Returning without Skip keeps the key from the focused control.
        wxPostEvent(this, wxCommandEvent(wxEVT_MENU, wxID_HELP_CONTEXT));
        return;
    }
    event.Skip();
}

void MainFrame::OnChange(wxCommandEvent& event)
{
    wxLogStatus("");
    // Skip lets later handlers see the event too. The transfer then copies the controls into the
    // members through their validators.
    event.Skip();
    TransferDataFromWindow();
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    // Every close saves the preferences, including one started by the Exit button.
    SavePreferences();
    ComLog().LogMessage(wxGetApp().m_titleText + "- END PROGRAM");
    // Skip lets the default close handling go on and destroy the window.
    event.Skip();
}

void MainFrame::OnExitButton(wxCommandEvent&)
{
    Close();
}

void MainFrame::OnCheckUpdate(wxCommandEvent&)
{
    const MainApp& app = wxGetApp();
    wxString latest;
    const wxString current = app.m_version;
    const wxString name = app.m_productName;

    // If the version cannot be fetched, or either version is not a number, the result is "No
    // updates found."
    if (CheckUpdates::GetVersion(name, latest)) {
        if (latest == current) {
            wxLogMessage("%s is up to date.", name);
            return;
        }
        double latestNumber = 0;
        double currentNumber = 0;
        // ToCDouble always uses "." as the decimal point. Versions are compared as numbers, so
        // current "2.1" and latest "2.10" differ as strings but are equal as numbers, and the
        // result is "up to date".
        if (current.ToCDouble(&currentNumber) && latest.ToCDouble(&latestNumber)) {
            if (latestNumber > currentNumber) {
                wxMessageDialog ask(
                    this,
                    wxString::Format("A newer version of %s (%s) is available.\n\nDo you want to "
                                     "go online to download it?\n",
                                     name, latest),
                    "Update Available", wxYES_NO);
                ask.SetIcon(LoadIconResource("programicon"));
                // The browser is opened only on Yes. A launch failure is logged but otherwise
                // ignored.
                if (ask.ShowModal() == wxID_YES && !LaunchBrowser(app.m_webPage))
                    ComLog().LogError(
                        wxString::Format("Failed to open link in browser:\n%s\n", app.m_webPage));
            } else {
                wxLogMessage("%s is up to date.", name);
            }
            return;
        }
    }
    wxLogMessage("No updates found.");
}
