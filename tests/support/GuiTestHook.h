#pragma once
// Modal dialogs in GUI tests are answered with wxTEST_DIALOG. The stock hook opens an assertion
// dialog when an expectation fails, which hangs an unattended run; this one reports the failure
// to GoogleTest and cancels the unexpected dialog instead.
// Include this header (instead of <wx/testing.h>) in every GUI test source.

#define wxTEST_DIALOG_HOOK_CLASS TallyTestHook
#include <wx/testing.h>

#include <gtest/gtest.h>

class TallyTestHook : public wxTestingModalHook {
public:
    TallyTestHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}

protected:
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_string(); }
    int Enter(wxDialog* dlg) override
    {
        const int rc = wxTestingModalHook::Enter(dlg);
        return rc == wxID_NONE ? wxID_CANCEL : rc;
    }
};
