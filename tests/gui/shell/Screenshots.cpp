// Not a test: takes the README's screenshots of the main window, the about box and the help
// window with ImageMagick's import. Run under Xvfb with the folder to write into:
//     TK_SCREENSHOT_DIR=docs/screenshots xvfb-run -a -s "-screen 0 1024x768x24"
//     build/release/tests/gui/shell/shell_screenshots

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/utils.h>

#include "ShellTestSupport.h"
#include "app/AboutDialog.h"
#include "app/MainApp.h"

using namespace shelltest;

namespace {
wxString OutputDir()
{
    const char* dir = std::getenv("TK_SCREENSHOT_DIR");
    return dir ? wxString::FromUTF8(dir) : wxString(".");
}

void Capture(wxWindow* window, const wxString& name)
{
    window->Raise();
    window->Refresh();
    // Let the toolkit draw and the X server catch up before reading the screen.
    for (int i = 0; i < 40; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(20);
    }
    // ImageMagick's import reads the X server's screen, where the toolkit has drawn by now.
    const wxRect rect = window->GetScreenRect();
    const wxString command = wxString::Format("import -window root -crop %dx%d+%d+%d +repage %s/%s",
                                              rect.width, rect.height, rect.x, rect.y, OutputDir(), name);
    EXPECT_EQ(wxExecute(command, wxEXEC_SYNC), 0) << command;
}
} // namespace

TEST(Screenshots, MainWindowAboutBoxAndHelp)
{
    ForgetUserFiles();
    auto* frame = new TestFrame;
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    frame->SetPosition(wxPoint(0, 0));
    frame->SetStatusText("Set Output Folder: /home/alex/Documents/Tallykeep");
    Capture(frame, "main-window.png");

    frame->ShowConnected("Larkspur Garden Supplies Ltd", "9130357628394");
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    frame->SetStatusText("Connected.");
    Capture(frame, "main-window-connected.png");

    frame->Hide();
    {
        const MainApp& app = wxGetApp();
        AboutDialog about(frame, app.m_productName, app.m_titleText, app.m_copyright, app.m_aboutLine1,
                          app.m_aboutLine2);
        about.CallAfter([&about] {
            about.SetPosition(wxPoint(0, 0));
            Capture(&about, "about-box.png");
            about.EndModal(wxID_OK);
        });
        about.ShowModal();
    }

    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    auto* help = new wxHtmlHelpController;
    wxGetApp().SetHelpController(help);
    ASSERT_TRUE(help->AddBook(wxFileName(TK_HELP_BOOK)));
    help->DisplaySection(5);
    Pump(30);
    ASSERT_NE(help->GetFrame(), nullptr);
    help->GetFrame()->SetSize(0, 0, 860, 560);
    Capture(help->GetFrame(), "help-window.png");
    wxGetApp().SetHelpController(nullptr);

    frame->Destroy();
    Pump();
}
