#include "app/MainApp.h"

#include <wx/frame.h>

bool MainApp::OnInit()
{
    SetVendorName("Corvane Software");
    SetAppName("Tallykeep");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Tallykeep");
    frame->Show();
    return true;
}
