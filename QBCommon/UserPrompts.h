#pragma once
// Everything core code asks or shows the user while connecting goes through UserPrompts: the
// access-file password, a new password, the company choice, the browser notice, the browser itself,
// the authorisation codes, the company-name question, the update question, status texts and the
// help topic. The desktop application implements it with its dialogs; tests and other front ends
// implement it with their own answers.
//
// Core code builds every text (message, caption, choices) and passes it in; an implementation shows
// those texts exactly as given and adds nothing of its own. All methods are called on the thread
// that runs the flow (the GUI thread in the application) and block until the user has answered.
// Strings that receive passwords or codes are secrets: the caller wipes them after use, and an
// implementation keeps no copy of them.

#include <wx/arrstr.h>
#include <wx/string.h>

namespace tk {

class UserPrompts {
public:
    /// How the access-file password question ended.
    enum class PasswordAnswer {
        Ok,          ///< The user confirmed; `password` holds what was entered (may be empty).
        NewPassword, ///< The user asked for a new password instead ("NEW PASSWORD").
        Cancel,      ///< The user cancelled or closed the question.
    };

    virtual ~UserPrompts() = default;

    /// Asks for the access-file password: `message` above a masked entry, `caption` as the
    /// title, buttons OK, "NEW PASSWORD" and Cancel. On Ok, `password` receives the entry.
    virtual PasswordAnswer AskPassword(const wxString& message, const wxString& caption,
                                       wxString& password) = 0;

    /// Asks for a new access-file password, entered twice: `message` above the first entry,
    /// `caption` as the title, OK and Cancel. Returns true on OK; `password` then holds the
    /// (non-empty, twice equal) password. An implementation does not end on unequal entries.
    virtual bool AskNewPassword(const wxString& message, const wxString& caption, wxString& password) = 0;

    /// Single choice from `choices` (the first entry selected at first), with `caption` as the
    /// title and `message` above the list, OK and Cancel. Returns the index of the chosen entry,
    /// or -1 when the user cancelled or closed the question.
    virtual int ChooseFromList(const wxString& caption, const wxString& message,
                               const wxArrayString& choices) = 0;

    /// Notice before the authorisation page opens in the browser: `message` with `caption`,
    /// buttons OK and Cancel, warning icon. Returns true for OK.
    virtual bool ConfirmBrowserOpening(const wxString& message, const wxString& caption) = 0;

    /// Opens `url` in the user's default web browser. Returns false when it could not be opened.
    virtual bool OpenUrl(const wxString& url) = 0;

    /// Blocks for `milliseconds` after the browser was started, so it can come up before the
    /// next question. Tests answer at once.
    virtual void WaitForBrowser(int milliseconds) = 0;

    /// Asks for the company id and the authorisation code shown by the redirect page, with
    /// `title` as the title. Returns true on OK; both outputs are then filled (trimmed of
    /// surrounding spaces, tabs and line feeds, possibly empty). `code` is a secret; the caller
    /// wipes both outputs when it is done with them, and so does the prompt with its own copies.
    virtual bool AskAuthorisationCodes(const wxString& title, wxString& companyId, wxString& code) = 0;

    /// Question whether to accept the company name QuickBooks now reports: `message` with
    /// `caption`, buttons Yes and No. Returns true for Yes.
    virtual bool ConfirmCompanyNameChange(const wxString& message, const wxString& caption) = 0;

    /// Question whether to open the product page for a newer version: `message` with `caption`,
    /// buttons Yes and No. Returns true for Yes.
    virtual bool ConfirmUpdateDownload(const wxString& message, const wxString& caption) = 0;

    /// Shows a short status text (the main window's status bar); an empty text clears it.
    virtual void ShowStatus(const wxString& text) = 0;

    /// Sets the help topic that F1 shows from now on (0 = the general contents).
    virtual void SetHelpTopic(int topic) = 0;
};

} // namespace tk
