#pragma once
// Two small controls for pictures with text over them: a panel that paints a bitmap (optionally
// stretched over its whole client area), and a static text that paints only its letters, so the
// parent's picture shows through around them.

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/stattext.h>

class wxImagePanel : public wxPanel {
public:
    wxImagePanel(wxWindow* parent, const wxString& name);

    wxBitmap m_bitmap;
    /// Stretch the bitmap to the client size rather than drawing it at its own size.
    bool m_stretch = false;

private:
    void OnPaint(wxPaintEvent& event);

    wxDECLARE_CLASS(wxImagePanel);
    wxDECLARE_NO_COPY_CLASS(wxImagePanel);
};

/// Create with wxStaticText::Create; give it the style wxTRANSPARENT_WINDOW plus any wxALIGN_*
/// bits, which decide where the label is drawn.
class TransparentStaticText : public wxStaticText {
public:
    TransparentStaticText() = default;

    virtual void OnPaint(wxPaintEvent& event);

private:
    wxDECLARE_DYNAMIC_CLASS_NO_COPY(TransparentStaticText);
    wxDECLARE_EVENT_TABLE();
};
