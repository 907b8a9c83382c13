/*
 * The image panel repaints by clearing, then drawing its bitmap at the origin, scaled through the
 * device context when m_stretch is set; the text control paints only its label, placed by its
 * wxALIGN style bits.
 */
#include "app/CustomControls.h"

#include <wx/dcclient.h>

wxIMPLEMENT_CLASS(wxImagePanel, wxPanel);

wxImagePanel::wxImagePanel(wxWindow* parent, const wxString& name)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, name)
{
    Bind(wxEVT_PAINT, &wxImagePanel::OnPaint, this);
}

void wxImagePanel::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.Clear();
    if (!m_bitmap.IsOk())
        return;
    if (m_stretch && m_bitmap.GetWidth() > 0 && m_bitmap.GetHeight() > 0) {
        const wxSize client = GetClientSize();
        // Width and height scale separately: a 100 by 50 bitmap in a 200 by 200 client scales 2 by
        // 4, so proportions are not kept.
        dc.SetUserScale(double(client.x) / m_bitmap.GetWidth(), double(client.y) / m_bitmap.GetHeight());
    }
    dc.DrawBitmap(m_bitmap, 0, 0, false);
    dc.SetUserScale(1.0, 1.0);
}

wxIMPLEMENT_DYNAMIC_CLASS(TransparentStaticText, wxStaticText);

wxBEGIN_EVENT_TABLE(TransparentStaticText, wxStaticText) EVT_PAINT(TransparentStaticText::OnPaint)
    wxEND_EVENT_TABLE()

        void TransparentStaticText::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawLabel(GetLabel(), wxNullBitmap, wxRect(wxPoint(0, 0), dc.GetSize()),
                 static_cast<int>(GetWindowStyle() & wxALIGN_MASK), -1);
}
