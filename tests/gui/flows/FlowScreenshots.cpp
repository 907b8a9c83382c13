// Not a test: takes the README's screenshots of the questions asked while connecting (the browser
// notice, the company choice and the company-name question) as they come up on screen, through the
// main window against the local sandbox. Run under Xvfb with the folder to write into:
//     TK_SCREENSHOT_DIR=docs/screenshots timeout 120 xvfb-run -a -s "-screen 0 1024x768x24"
//     build/release/tests/gui/flows/flows_screenshots
//
// The application's own dialogs are answered as in the GUI tests. The pictured ones are really
// shown: a timer waits until the dialog is on screen, takes the picture, and ends the dialog with the
// user's answer. A message box is GTK's own dialog, without a toolkit window to close, so it is
// answered through GTK; a dialog that never appears is given up after a few seconds, so a run
// cannot hang on it.

#include "support/SandboxSettings.h"
#include "support/GuiTestHook.h"

#include <dlfcn.h>

#include <cstdlib>
#include <functional>

#include <wx/app.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "../shell/ShellTestSupport.h"
#include "Common/ServiceSettings.h"
#include "DialogAnswers.h"
#include "QboSandbox.h"
#include "app/Browser.h"
#include "support/TestHome.h"

using namespace shelltest;

namespace {

const char* const kPassword = "Shots-Pass1";
// GTK's response ids (gtkdialog.h).
constexpr int kGtkResponseOk = -5;
constexpr int kGtkResponseNo = -9;

wxString OutputDir()
{
    const char* dir = std::getenv("TK_SCREENSHOT_DIR");
    return dir ? wxString::FromUTF8(dir) : wxString(".");
}

/// A GTK function of the running toolkit, looked up by name (the build has no GTK headers).
template <class Function> Function Gtk(const char* name)
{
    auto* function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    EXPECT_NE(function, nullptr) << name;
    return function;
}

/// Lets the toolkit draw and the X server catch up for `ms` milliseconds.
void Settle(int ms)
{
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

void Import(const wxString& arguments, const wxString& name)
{
    const wxString command = "import " + arguments + " " + OutputDir() + "/" + name + ".png";
    EXPECT_EQ(wxExecute(command, wxEXEC_SYNC), 0) << command;
}

/// Answers the application's own dialogs as a user would, and shows the pictured ones for real.
class ShotHook : public wxModalDialogHook {
public:
    explicit ShotHook(qbo::Sandbox& sandbox) : m_sandbox(sandbox)
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });
        Register();
    }
    ~ShotHook() override { Unregister(); }

    /// The dialogs seen, by class, in order.
    std::vector<wxString> seen;

protected:
    int Enter(wxDialog* dlg) override
    {
        if (auto* password = dynamic_cast<PasswordDlg*>(dlg)) {
            seen.push_back("password");
            tk::test::OpenDialog(password);
            password->m_hiddenEntry->SetValue(kPassword);
            return tk::test::PressDialogButton(password, wxID_OK);
        }
        if (auto* newPassword = dynamic_cast<NewPassDlg*>(dlg)) {
            seen.push_back("new password");
            tk::test::OpenDialog(newPassword);
            newPassword->m_hiddenEntry1->SetValue(kPassword);
            newPassword->m_hiddenEntry2->SetValue(kPassword);
            return tk::test::PressDialogButton(newPassword, wxID_OK);
        }
        if (auto* codes = dynamic_cast<AuthCodeEntryDlg*>(dlg)) {
            seen.push_back("codes");
            tk::test::OpenDialog(codes);
            codes->m_companyIdEntry->SetValue(wxString::FromUTF8(m_sandbox.RealmId()));
            codes->m_authCodeEntry->SetValue(wxString::FromUTF8(m_sandbox.IssueAuthorizationCode()));
            return tk::test::PressDialogButton(codes, wxID_OK);
        }
        if (auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dlg)) {
            seen.push_back("company choice");
            Picture(choice, "company-choice-dialog", [choice] {
                choice->SetSelection(0);
                choice->EndModal(wxID_OK);
            });
            return wxID_NONE; // shown by ShowModal; the timer ends it
        }
        if (auto* message = dynamic_cast<wxMessageDialog*>(dlg)) {
            const bool question = (message->GetMessageDialogStyle() & wxYES_NO) != 0;
            seen.push_back(question ? "company name" : "browser notice");
            Picture(message, question ? "company-name-dialog" : "browser-notice-dialog", [message, question] {
                Gtk<void (*)(void*, int)>("gtk_dialog_response")(message->GetHandle(),
                                                                 question ? kGtkResponseNo : kGtkResponseOk);
            });
            return wxID_NONE;
        }
        ADD_FAILURE() << "unexpected dialog " << dlg->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    void Picture(wxDialog* dlg, const char* name, std::function<void()> answer)
    {
        m_dialog = dlg;
        m_name = name;
        m_answer = std::move(answer);
        m_waited = 0;
        m_timer.Start(100);
    }

    /// Whether the dialog is on screen: a toolkit dialog is shown, GTK's message box is mapped.
    bool OnScreen() const
    {
        if (!dynamic_cast<wxMessageDialog*>(m_dialog))
            return m_dialog->IsShown();
        void* widget = m_dialog->GetHandle();
        return widget && Gtk<int (*)(void*)>("gtk_widget_get_mapped")(widget);
    }

    void OnTimer()
    {
        if (!m_dialog)
            return;
        m_waited += 100;
        if (!OnScreen()) {
            if (m_waited < 5000)
                return;
            ADD_FAILURE() << m_name << " never came up";
        } else {
            m_timer.Stop();
            Settle(500);
            if (dynamic_cast<wxMessageDialog*>(m_dialog)) {
                void* window = Gtk<void* (*)(void*)>("gtk_widget_get_window")(m_dialog->GetHandle());
                const unsigned long xid = Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid")(window);
                Import(wxString::Format("-window 0x%lx", xid), m_name);
            } else {
                const wxRect r = m_dialog->GetScreenRect();
                Import(
                    wxString::Format("-window root -crop %dx%d+%d+%d +repage", r.width, r.height, r.x, r.y),
                    m_name);
            }
        }
        m_timer.Stop();
        m_dialog = nullptr;
        m_answer();
    }

    qbo::Sandbox& m_sandbox;
    wxTimer m_timer;
    wxDialog* m_dialog = nullptr;
    wxString m_name;
    std::function<void()> m_answer;
    int m_waited = 0;
};

} // namespace

TEST(Screenshots, ConnectionQuestions)
{
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Tiny;
    qbo::Sandbox sandbox(options);
    ASSERT_NE(sandbox.Start(), 0);

    ForgetUserFiles();
    wxFileName::Mkdir(wxFileName(tk::ServiceSettings::UserFilePath()).GetPath(), wxS_DIR_DEFAULT,
                      wxPATH_MKDIR_FULL);
    wxFile ini(tk::ServiceSettings::UserFilePath(), wxFile::write);
    ini.Write(wxString::FromUTF8(tk::test::SandboxServiceIni(sandbox)));
    ini.Close();
    SetBrowserLauncher([](const wxString&) { return true; });

    auto* frame = new TestFrame;
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    frame->SetPosition(wxPoint(0, 0));
    Pump();
    if (wxFileExists(frame->m_accessFile.GetFilePath()))
        wxRemoveFile(frame->m_accessFile.GetFilePath());
    tk::test::TempDir backups;
    frame->m_outputFolder = wxString::FromUTF8(backups.path());

    {
        ShotHook hook(sandbox);
        // First start: a new password, the browser notice (pictured), the pasted codes.
        SendCommand(frame, wxEVT_BUTTON, ID_CONNECT);
        EXPECT_TRUE(frame->m_connected);
        SendCommand(frame, wxEVT_BUTTON, ID_DISCONNECT);

        // The company was renamed at Intuit since: reconnecting offers the stored company (pictured)
        // and asks about the new name (pictured; answered No).
        sandbox.RenameCompany("Larkspur Garden Supplies Ltd");
        SendCommand(frame, wxEVT_BUTTON, ID_CONNECT);
        EXPECT_TRUE(frame->m_connected);
        EXPECT_EQ(hook.seen, (std::vector<wxString>{"new password", "browser notice", "codes", "password",
                                                    "company choice", "company name"}));
    }
    SetBrowserLauncher({});
    frame->Destroy();
    Pump();
}
