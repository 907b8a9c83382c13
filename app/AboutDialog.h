#pragma once
// The about box: program picture, version and build texts, the maker's logo, name, web address and
// copyright over a stretched dark gradient. In splash mode (set m_splash before ShowModal) it has
// no OK button, sits centred on the screen and closes itself one second after it is initialised.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

class wxImagePanel;

class AboutDialog : public wxDialog {
public:
    /// Builds the dialog (hidden) with the product name, the version text shown in bold, the
    /// copyright line, a build suffix appended to the build text and an optional extra line.
    AboutDialog(wxWindow* parent, const wxString& productName, const wxString& aboutText,
                const wxString& copyrightText, const wxString& buildSuffix, const wxString& extraText);
    ~AboutDialog() override;

    bool m_splash = false;
    wxString m_aboutText;
    wxString m_buildText;
    wxString m_copyrightText;
    wxString m_extraText;
    wxImagePanel* m_panel = nullptr;
    wxButton* m_okButton = nullptr;
    wxTimer* m_timer = nullptr;

    /// The platform part of the build text ("Linux-unicode-x64" on this platform).
    static wxString BuildPlatform();
    /// The maker's web address as shown under the maker line.
    static wxString MakerWebAddress();

private:
    void CreateLayout();
    void OnInitDialog(wxInitDialogEvent& event);
    void OnTimer(wxTimerEvent& event);

    wxDECLARE_EVENT_TABLE();
};
