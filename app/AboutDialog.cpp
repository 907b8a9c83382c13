/*
 * Shows an about box whose texts and pictures sit on an image panel that draws a stretched
 * background bitmap. The constructor stores the texts, builds every control through CreateLayout
 * and creates a one-shot timer that it does not start. If m_splash is set before the dialog is
 * initialised, OnInitDialog hides OK, centres the box and starts the timer. OnTimer then deletes
 * the timer, nulls the pointer and ends the dialog with wxID_OK, so the destructor's delete has
 * nothing left to free.
 */
#include "app/AboutDialog.h"

#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/uri.h>

#include "Common/ServiceSettings.h"
#include "app/CustomControls.h"
#include "app/Resources.h"

namespace {
// A fresh window id, used only to route this dialog's timer events through the static event table.
const wxWindowID ID_ABOUT_TIMER = wxNewId();

// Creates a transparent static text as a child of `parent`, so the parent window owns and destroys
// it; `extraStyle` adds alignment, as the centred extra line uses.
TransparentStaticText* AddText(wxWindow* parent, const wxString& text, int points, wxFontWeight weight,
                               const wxColour& colour, long extraStyle = 0)
{
    auto* control = new TransparentStaticText;
    control->Create(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                    wxTRANSPARENT_WINDOW | extraStyle, wxStaticTextNameStr);
    control->SetFont(wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false, "MS Sans Serif",
                            wxFONTENCODING_DEFAULT));
    control->SetForegroundColour(colour);
    return control;
}
} // namespace

// Init-dialog events go to OnInitDialog, and timer events carrying ID_ABOUT_TIMER go to OnTimer.
wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog) EVT_INIT_DIALOG(AboutDialog::OnInitDialog)
    EVT_TIMER(ID_ABOUT_TIMER, AboutDialog::OnTimer) wxEND_EVENT_TABLE()

        AboutDialog::AboutDialog(wxWindow* parent, const wxString& productName, const wxString& aboutText,
                                 const wxString& copyrightText, const wxString& buildSuffix,
                                 const wxString& extraText)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog")
{
    // The text is padded with two spaces and the suffix is appended with no separator: on x86-64
    // with suffix " beta" it reads "  Build: Linux-unicode-x64 beta".
    m_buildText = "  Build: " + BuildPlatform();
    if (!buildSuffix.empty())
        m_buildText += buildSuffix;
    m_aboutText = aboutText;
    m_copyrightText = copyrightText;
    m_extraText = extraText;

    // CreateLayout reads the stored texts, so it must run after they are assigned.
    CreateLayout();
    SetIcon(LoadIconResource("programicon"));
    SetTitle("About " + productName + "...");
    // Only OnInitDialog starts this timer, and only in splash mode.
    m_timer = new wxTimer(this, ID_ABOUT_TIMER);
}

AboutDialog::~AboutDialog()
{
    delete m_timer;
}

wxString AboutDialog::BuildPlatform()
{
    // Architectures other than the three tested get no suffix.
    wxString platform = "Linux-unicode";
#if defined(__x86_64__)
    platform += "-x64";
#elif defined(__aarch64__)
    platform += "-arm64";
#elif defined(__i386__)
    platform += "-x86";
#endif
    return platform;
}

wxString AboutDialog::MakerWebAddress()
{
    // The host of the maker's site, as people type it: no scheme, no path.
    const wxString base = tk::ServiceSettings::Load().webSiteBaseUrl;
    const wxURI site(base);
    return site.HasServer() ? site.GetServer() : base;
}

void AboutDialog::CreateLayout()
{
    const wxColour makerBlue(0, 128, 255);

    auto* dialogSizer = new wxBoxSizer(wxHORIZONTAL);
    m_panel = new wxImagePanel(this, "ImagePanel");
    dialogSizer->Add(m_panel, 1, wxEXPAND | wxALL, 0);

    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    // Two columns: the icon beside the version texts, then the logo beside the maker lines.
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    panelSizer->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxRIGHT, 10);

    grid->Add(new wxStaticBitmap(m_panel, wxID_ANY, LoadBitmapResource("programiconbmp")), 0,
              wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 15);

    auto* versionBox = new wxBoxSizer(wxVERTICAL);
    // Every text is a child of m_panel so that it draws over the panel's bitmap.
    versionBox->Add(AddText(m_panel, m_aboutText, 10, wxFONTWEIGHT_BOLD, wxColour(255, 255, 0)), 0, wxTOP, 5);
    versionBox->Add(AddText(m_panel, m_buildText, 6, wxFONTWEIGHT_NORMAL, wxColour(200, 200, 0)), 0, wxTOP,
                    4);
    grid->Add(versionBox, 0, wxALL, 10);

    grid->Add(new wxStaticBitmap(m_panel, wxID_ANY, LoadBitmapResource("corvanelogo")), 0,
              wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 20);

    auto* makerBox = new wxBoxSizer(wxVERTICAL);
    makerBox->Add(AddText(m_panel, "by CORVANE SOFTWARE", 8, wxFONTWEIGHT_NORMAL, makerBlue), 0, wxBOTTOM, 5);
    makerBox->Add(AddText(m_panel, MakerWebAddress(), 8, wxFONTWEIGHT_NORMAL, makerBlue), 0, wxBOTTOM, 5);
    makerBox->Add(AddText(m_panel, m_copyrightText, 8, wxFONTWEIGHT_NORMAL, makerBlue), 0, wxBOTTOM, 0);
    grid->Add(makerBox, 1, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 15);

    // The extra line appears only when it is non-empty, and it takes the spare height.
    if (!m_extraText.empty())
        panelSizer->Add(AddText(m_panel, m_extraText, 8, wxFONTWEIGHT_NORMAL, makerBlue, wxALIGN_CENTRE), 1,
                        wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    m_okButton = new wxButton(m_panel, wxID_OK, wxEmptyString);
    buttons->AddButton(m_okButton);
    buttons->Realize();
    panelSizer->Add(buttons, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    // The background is assigned after the controls exist, and the panel is refreshed so that the
    // stretched bitmap is drawn.
    m_panel->m_bitmap = LoadBitmapResource("aboutback");
    m_panel->m_stretch = true;
    m_panel->Refresh();

    // The panel is fitted to its contents first, then the dialog is fitted to the panel.
    m_panel->SetSizer(panelSizer);
    panelSizer->Fit(m_panel);
    SetSizer(dialogSizer);
    dialogSizer->Fit(this);
}

void AboutDialog::OnInitDialog(wxInitDialogEvent& event)
{
    // Init-dialog arrives when the dialog is shown, so m_splash must be set before ShowModal.
    if (m_splash) {
        m_okButton->Show(false);
        CentreOnScreen();
        m_timer->StartOnce(1000);
    }
    event.Skip();
}

void AboutDialog::OnTimer(wxTimerEvent& event)
{
    m_timer->Stop();
    delete m_timer;
    m_timer = nullptr;
    // ShowModal returns wxID_OK, just as a press of the hidden OK button would.
    EndDialog(wxID_OK);
    event.Skip();
}
