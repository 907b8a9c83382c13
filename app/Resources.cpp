/*
 * Decodes PNG images compiled into the program into wx bitmaps and icons. A single bitmap is
 * looked up by exact name. Icons are collected from every entry whose name starts with the given
 * name and a hyphen, and one icon is picked from that bundle.
 */
#include "app/Resources.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "EmbeddedResources.h"

namespace {
// Registers the PNG handler on first use. A failed decode gives an invalid bitmap.
wxBitmap DecodePng(const tk::EmbeddedResource& r)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream in(r.data, r.size);
    wxImage image(in, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}
} // namespace

wxBitmap LoadBitmapResource(const wxString& name)
{
    const tk::EmbeddedResource* r = tk::FindEmbeddedResource(name.utf8_string());
    return r ? DecodePng(*r) : wxBitmap();
}

wxIconBundle LoadIconBundleResource(const wxString& name)
{
    wxIconBundle bundle;
    const wxString prefix = name + "-";
    for (const auto& r : tk::EmbeddedResources()) {
        const wxString entry = wxString::FromUTF8(r.name);
        // The hyphen makes "programicon" match "programicon-32" but not "programiconbmp".
        if (!entry.StartsWith(prefix))
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(DecodePng(r));
        if (icon.IsOk())
            bundle.AddIcon(icon);
    }
    return bundle;
}

wxIcon LoadIconResource(const wxString& name)
{
    const wxIconBundle bundle = LoadIconBundleResource(name);
    // Without a 32 x 32 entry, the nearest larger size is taken.
    return bundle.IsEmpty() ? wxIcon()
                            : bundle.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
}
