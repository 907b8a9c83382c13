/*
 * Shown when no browser could be started: it displays the authorisation address in a wrapped,
 * read-only box that is preselected for copying. A Copy button puts the address on the clipboard,
 * and OK and Cancel end the modal dialog with their ids.
 */
#include "app/BrowserAddressDlg.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/Resources.h"

BrowserAddressDlg::BrowserAddressDlg(wxWindow* parent, const wxString& url)
    : wxDialog(parent, wxID_ANY, _("Open the Authorisation Page"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "browserAddress"),
      m_url(url)
{
    SetIcons(LoadIconBundleResource("programicon"));
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxStaticText(
        this, wxID_ANY,
        _("No web browser could be started on this computer. Open this address in a web browser "
          "(here or on another computer), sign in to QuickBooks and authorise access there. Then press "
          "OK and enter the company id and the authorisation code the page shows."));
    // FromDIP scales the wrap width to the screen's DPI.
    text->Wrap(FromDIP(520));
    top->Add(text, 0, wxALL, 12);
    // Multi-line so that the whole address shows, wrapped, instead of being cut off.
    m_address = new wxTextCtrl(this, wxID_ANY, url, wxDefaultPosition, FromDIP(wxSize(520, 90)),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP, wxDefaultValidator, "address");
    top->Add(m_address, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* copy = new wxButton(this, wxID_ANY, _("&Copy Address"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "copy");
    buttons->Add(copy, 0, wxRIGHT, 24);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, _("OK")), 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("Cancel")));
    top->Add(buttons, 0, wxEXPAND | wxALL, 12);
    SetSizerAndFit(top);
    CentreOnScreen();

    // The address is selected again only when the copy succeeded, as a visible sign of success.
    copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (CopyAddress())
            m_address->SelectAll();
    });
    m_address->SetFocus();
    m_address->SelectAll();
}

// The locker opens the clipboard and closes it on return; if the clipboard cannot be opened, the
// copy reports false. A successful SetData hands the data object to the clipboard.
bool BrowserAddressDlg::CopyAddress()
{
    wxClipboardLocker locker;
    if (!locker)
        return false;
    return wxTheClipboard->SetData(new wxTextDataObject(m_url));
}
