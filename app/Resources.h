#pragma once
// The pictures compiled into the program, by resource name:
//   "programicon"     the program icon, in several sizes (window icons)
//   "programiconbmp"  the 32 x 32 program picture of the about box
//   "corvanelogo"     the maker's logo, 60 x 62
//   "aboutback"       the about box background, 33 x 211
// GUI thread only.

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>

/// The bitmap of that name; an invalid bitmap if there is none.
wxBitmap LoadBitmapResource(const wxString& name);
/// Every size of the icon of that name (entries "<name>-<size>"); empty if there is none.
wxIconBundle LoadIconBundleResource(const wxString& name);
/// One icon of that name, 32 x 32 where that size exists.
wxIcon LoadIconResource(const wxString& name);
