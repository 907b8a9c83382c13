#include "app/MainApp.h"

#include <wx/clipbrd.h>
#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "Common/ComLog.h"
#include "Common/HelpBook.h"
#include "Common/ServiceSettings.h"
#include "app/AboutDialog.h"
#include "app/MainFrame.h"
#include "app/Resources.h"

MainApp& wxGetApp()
{
    return *static_cast<MainApp*>(wxApp::GetInstance());
}

MainApp::MainApp()
    : m_productName("Tallykeep"), m_vendorName("Corvane Software"),
      m_titleText("Tallykeep version 1.9\nfor QuickBooks Online"), m_version("1.9"),
      m_copyright(wxString::FromUTF8("Copyright \u00A9 2026 Corvane Software")), m_aboutLine1(""),
      m_aboutLine2("")
{
}

MainApp::~MainApp()
{
    delete m_help;
}

wxAppTraits* MainApp::CreateTraits()
{
    return new MyAppTraits;
}

bool MainApp::OnInit()
{
    // The base OnInit is deliberately not called: the program reads no command line.
    SetUpNames();
    StartUp();
    return true;
}

void MainApp::SetUpNames()
{
    wxConvAuto::SetFallbackEncoding(wxFONTENCODING_SYSTEM);
    SetVendorName(m_vendorName);
    SetVendorDisplayName(m_vendorName);
    SetAppName(m_productName);
    SetAppDisplayName(m_productName);
    // The web site is a service setting; its per-user file is found through the names above.
    m_webPage = tk::ServiceSettings::Load().ProductPageUrl();
}

MainFrame* MainApp::StartUp()
{
    wxStandardPathsBase& paths = wxStandardPaths::Get();
    m_programFolder = wxFileName(paths.GetExecutablePath()).GetPath();

    // The default output folder; the main window repeats this and copes with a failure.
    if (paths.GetAppDocumentsDir() == paths.GetDocumentsDir()) {
        const wxString folder = paths.GetDocumentsDir() + wxFILE_SEP_PATH + m_productName;
        if (!wxDirExists(folder))
            wxFileName::Mkdir(folder, wxS_DIR_DEFAULT);
    }

    {
        ComLog log;
        log.LogMessage(m_titleText + "- START PROGRAM");
        log.DeleteOlderThan(wxDateTime::Now() + wxDateSpan(0, 0, 0, -30));
    }

    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    SetUpHelp();

    auto* frame = new MainFrame;
    SetTopWindow(frame);

    // The animated cursor of the original platform is looked up first; where it does not exist
    // (always, here) the stock hourglass is used. The lookup must not raise an error box.
    {
        wxLogNull quiet;
        const wxString aniCursor = "c:\\windows\\cursors\\aero_busy.ani";
        if (wxFileExists(aniCursor))
            m_busyCursor = wxCursor(aniCursor, wxBITMAP_TYPE_ANI, 0, 0);
    }
    if (!m_busyCursor.IsOk())
        m_busyCursor = *wxHOURGLASS_CURSOR;

    // Whatever was reported so far (a missing output folder, a log failure) is shown before the
    // splash rather than behind it.
    wxLog::FlushActive();

    {
        AboutDialog splash(frame, m_productName, m_titleText, m_copyright, m_aboutLine1, m_aboutLine2);
        splash.m_splash = true;
        splash.ShowModal();
    }

    frame->Show();
    return frame;
}

bool MainApp::SetUpHelp()
{
    if (!m_help) {
        m_help = new wxHtmlHelpController;
        m_help->SetFrameParameters(m_productName + " Help: %s", wxDefaultSize);
    }
    const wxString book = tk::FindHelpBook(m_programFolder);
    return !book.empty() && m_help->Initialize(book);
}

void MainApp::SetHelpController(wxHelpControllerBase* help)
{
    if (m_help)
        m_help->Quit();
    delete m_help;
    m_help = help;
}

int MainApp::OnExit()
{
    if (m_help) {
        m_help->Quit();
        delete m_help;
        m_help = nullptr;
    }
    return wxApp::OnExit();
}

wxLog* MyAppTraits::CreateLogTarget()
{
    return new MyLogGui;
}

void MyLogGui::DoShowSingleLogMessage(const wxString& message, const wxString& title, int style)
{
    wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (style & wxICON_ERROR) {
        wxMessageDialog dlg(parent, message, title, style | wxOK | wxCANCEL | wxCANCEL_DEFAULT);
        dlg.SetIcon(LoadIconResource("programicon"));
        // The OK button answers wxID_OK but reads "Copy"; the Cancel button, the default, reads
        // "OK". So Enter dismisses the box and only an explicit Copy touches the clipboard.
        dlg.SetOKCancelLabels(wxMessageDialog::ButtonLabel(wxID_COPY), wxMessageDialog::ButtonLabel(wxID_OK));
        if (dlg.ShowModal() == wxID_OK && wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(message));
            wxTheClipboard->Close();
        }
        return;
    }
    wxMessageDialog dlg(parent, message, title, style | wxOK);
    dlg.SetIcon(LoadIconResource("programicon"));
    dlg.ShowModal();
}
