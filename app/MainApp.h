#pragma once
// The application object: the program's fixed texts, the start-up sequence, the busy cursor and
// the help controller, and the log target that shows the toolkit's log messages to the user.

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/cursor.h>
#include <wx/log.h>
#include <wx/string.h>

class wxHelpControllerBase;
class MainFrame;

class MainApp : public wxApp {
public:
    MainApp();
    ~MainApp() override;

    /// The start-up sequence; always true: no step can stop the program.
    bool OnInit() override;
    /// Closes the help viewer, then the toolkit's exit.
    int OnExit() override;

    /// Steps 1 and 2 of the start-up: fallback encoding, vendor and application names. Everything
    /// that computes a per-user path depends on them.
    void SetUpNames();
    /// The whole start-up after the names: program folder, default output folder, log start line
    /// and prune, help, the main window, busy cursor, log flush, splash, show. Returns the window.
    MainFrame* StartUp();
    /// Creates the help controller and loads the help book: first the program folder, then the
    /// installed data folder (<prefix>/share/tallykeep). Returns whether a book was found.
    bool SetUpHelp();
    /// Replaces the help controller (the application owns the new one). For tests.
    void SetHelpController(wxHelpControllerBase* help);

    const wxString m_productName;
    const wxString m_vendorName;
    const wxString m_titleText;
    const wxString m_version;
    wxString m_webPage;
    const wxString m_copyright;
    const wxString m_aboutLine1;
    const wxString m_aboutLine2;
    wxString m_programFolder;
    wxCursor m_busyCursor;
    wxHelpControllerBase* m_help = nullptr;

protected:
    wxAppTraits* CreateTraits() override;
};

wxDECLARE_APP(MainApp);

/// Makes every process-wide log target a MyLogGui.
class MyAppTraits : public wxGUIAppTraits {
public:
    wxLog* CreateLogTarget() override;
};

/// Shows a single logged error as a box with the buttons Copy and OK (OK the default; Copy puts
/// the message on the clipboard), and any other single message as a box with OK. Several messages
/// flushed together use the toolkit's own log dialog.
class MyLogGui : public wxLogGui {
protected:
    void DoShowSingleLogMessage(const wxString& message, const wxString& title, int style) override;
};
