#pragma once
// wxTEST_DIALOG answers for the application's own dialogs and for the message boxes and the
// company choice of the connection flow. Each answer fills the dialog's controls the way a user
// would and presses its button through the dialog's real event handlers, so validators, trimming
// and the OK rules run as they do on screen; the dialog's result is what ShowModal returns.
// An answer can also check the text the dialog shows (message, caption, choices).
//
// Include after support/GuiTestHook.h.

#include <functional>
#include <memory>
#include <optional>

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/msgdlg.h>

#include "app/AuthCodeEntryDlg.h"
#include "app/BrowserAddressDlg.h"
#include "app/NewPassDlg.h"
#include "app/PasswordDlg.h"

namespace tk::test {

/// Shows `dlg` modelessly, as ShowModal would before the user acts (the controls take the values
/// of their validators). Fill the dialog in only after this.
void OpenDialog(wxDialog* dlg);

/// Sends the open dialog `dlg` a click of button `id` as the button itself would, and returns how
/// the dialog ended (wxID_OK when OK closed it, wxID_CANCEL when another button did), or
/// wxID_NONE while it stays open.
int PressDialogButton(wxDialog* dlg, wxWindowID id);

/// What an answer saw when its dialog came up (shared, since expectations are copied).
struct SeenDialog {
    wxString title;
    wxString message;
    wxArrayString choices;
    long style = 0;
    int initialSelection = -1;
    wxIconBundle icons;
};
using SeenLog = std::shared_ptr<std::vector<SeenDialog>>;

} // namespace tk::test

template <> class wxExpectModal<PasswordDlg> : public wxExpectModalBase<PasswordDlg> {
public:
    enum class Action { Enter, NewPassword, Cancel };
    explicit wxExpectModal(Action action, const wxString& password = wxString())
        : m_action(action), m_password(password)
    {
    }
    static wxExpectModal Enter(const wxString& password) { return wxExpectModal(Action::Enter, password); }
    static wxExpectModal NewPassword() { return wxExpectModal(Action::NewPassword); }
    static wxExpectModal Cancel() { return wxExpectModal(Action::Cancel); }
    /// Fails the test unless the dialog shows this message.
    wxExpectModal WithMessage(const wxString& message) const
    {
        wxExpectModal e(*this);
        e.m_message = message;
        return e;
    }
    /// Runs `check` while the dialog is up, before it is answered.
    wxExpectModal WhenShown(std::function<void(wxDialog*)> check) const
    {
        wxExpectModal e(*this);
        e.m_whenShown = std::move(check);
        return e;
    }

protected:
    int OnInvoked(PasswordDlg* dlg) const override
    {
        tk::test::OpenDialog(dlg);
        if (m_whenShown)
            m_whenShown(dlg);
        if (m_message) {
            EXPECT_EQ(dlg->m_message->GetLabel(), *m_message);
        }
        switch (m_action) {
        case Action::Enter:
            dlg->m_hiddenEntry->SetValue(m_password);
            return tk::test::PressDialogButton(dlg, wxID_OK);
        case Action::NewPassword:
            return tk::test::PressDialogButton(dlg, wxID_APPLY);
        case Action::Cancel:
            return tk::test::PressDialogButton(dlg, wxID_CANCEL);
        }
        return wxID_CANCEL;
    }

private:
    Action m_action;
    wxString m_password;
    std::optional<wxString> m_message;
    std::function<void(wxDialog*)> m_whenShown;
};

template <> class wxExpectModal<NewPassDlg> : public wxExpectModalBase<NewPassDlg> {
public:
    /// Types `first` and `second` into the two masked entries and presses OK; if the dialog stays
    /// open (unequal or empty entries), presses Cancel.
    wxExpectModal(const wxString& first, const wxString& second, bool cancel = false)
        : m_first(first), m_second(second), m_cancel(cancel)
    {
    }
    static wxExpectModal Enter(const wxString& password) { return wxExpectModal(password, password); }
    static wxExpectModal Cancel() { return wxExpectModal(wxString(), wxString(), true); }
    wxExpectModal WithMessage(const wxString& message) const
    {
        wxExpectModal e(*this);
        e.m_message = message;
        return e;
    }
    /// Runs `check` while the dialog is up, before it is answered.
    wxExpectModal WhenShown(std::function<void(wxDialog*)> check) const
    {
        wxExpectModal e(*this);
        e.m_whenShown = std::move(check);
        return e;
    }

protected:
    int OnInvoked(NewPassDlg* dlg) const override
    {
        tk::test::OpenDialog(dlg);
        if (m_whenShown)
            m_whenShown(dlg);
        if (m_message) {
            EXPECT_EQ(dlg->m_message->GetLabel(), *m_message);
        }
        if (m_cancel)
            return tk::test::PressDialogButton(dlg, wxID_CANCEL);
        dlg->m_hiddenEntry1->SetValue(m_first);
        dlg->m_hiddenEntry2->SetValue(m_second);
        const int rc = tk::test::PressDialogButton(dlg, wxID_OK);
        return rc == wxID_NONE ? tk::test::PressDialogButton(dlg, wxID_CANCEL) : rc;
    }

private:
    wxString m_first;
    wxString m_second;
    bool m_cancel;
    std::optional<wxString> m_message;
    std::function<void(wxDialog*)> m_whenShown;
};

template <> class wxExpectModal<AuthCodeEntryDlg> : public wxExpectModalBase<AuthCodeEntryDlg> {
public:
    /// Pastes the two values (as given, surrounding blanks included) and presses OK.
    wxExpectModal(const wxString& companyId, const wxString& code) : m_companyId(companyId), m_code(code) {}
    /// The values are computed when the dialog comes up (e.g. from the address the browser got).
    explicit wxExpectModal(std::function<void(wxString& companyId, wxString& code)> compute)
        : m_compute(std::move(compute))
    {
    }
    static wxExpectModal Cancel()
    {
        wxExpectModal e{wxString(), wxString()};
        e.m_cancel = true;
        return e;
    }

protected:
    int OnInvoked(AuthCodeEntryDlg* dlg) const override
    {
        tk::test::OpenDialog(dlg);
        if (m_cancel)
            return tk::test::PressDialogButton(dlg, wxID_CANCEL);
        wxString companyId = m_companyId;
        wxString code = m_code;
        if (m_compute)
            m_compute(companyId, code);
        dlg->m_companyIdEntry->SetValue(companyId);
        dlg->m_authCodeEntry->SetValue(code);
        return tk::test::PressDialogButton(dlg, wxID_OK);
    }

private:
    wxString m_companyId;
    wxString m_code;
    std::function<void(wxString&, wxString&)> m_compute;
    bool m_cancel = false;
};

/// Answers the box with the authorisation address: records the address it shows, copies it when
/// asked, and presses OK (or Cancel).
template <> class wxExpectModal<BrowserAddressDlg> : public wxExpectModalBase<BrowserAddressDlg> {
public:
    wxExpectModal(bool ok, std::shared_ptr<wxString> shown, bool copy = false)
        : m_ok(ok), m_shown(std::move(shown)), m_copy(copy)
    {
    }

protected:
    int OnInvoked(BrowserAddressDlg* dlg) const override
    {
        tk::test::OpenDialog(dlg);
        if (m_shown)
            *m_shown = dlg->m_address->GetValue();
        if (m_copy) {
            wxCommandEvent click(wxEVT_BUTTON, dlg->FindWindow("copy")->GetId());
            click.SetEventObject(dlg->FindWindow("copy"));
            dlg->FindWindow("copy")->GetEventHandler()->ProcessEvent(click);
        }
        return tk::test::PressDialogButton(dlg, m_ok ? wxID_OK : wxID_CANCEL);
    }

private:
    bool m_ok;
    std::shared_ptr<wxString> m_shown;
    bool m_copy;
};

/// Answers the company choice with the entry at `index` (-1 cancels), recording what it showed.
class ChooseCompany : public wxExpectModalBase<wxSingleChoiceDialog, ChooseCompany> {
public:
    explicit ChooseCompany(int index, tk::test::SeenLog seen = nullptr)
        : m_index(index), m_seen(std::move(seen))
    {
    }

protected:
    int OnInvoked(wxSingleChoiceDialog* dlg) const override;

private:
    int m_index;
    tk::test::SeenLog m_seen;
};

/// Answers a message box with `answer` (wxID_OK, wxID_CANCEL, wxID_YES, wxID_NO), recording its
/// caption, message and style.
class AnswerMessage : public wxExpectModalBase<wxMessageDialog, AnswerMessage> {
public:
    explicit AnswerMessage(int answer, tk::test::SeenLog seen = nullptr)
        : m_answer(answer), m_seen(std::move(seen))
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dlg) const override;

private:
    int m_answer;
    tk::test::SeenLog m_seen;
};
