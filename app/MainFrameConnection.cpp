// Connection, de-authorisation and backup commands of the main window.

#include "app/MainFrame.h"

#include <wx/log.h>
#include <wx/utils.h>

#include "Common/ComLog.h"
#include "Common/Secret.h"
#include "QBCommon/PasswordExchange.h"
#include "app/MainApp.h"

bool MainFrame::PasswordCheck()
{
    return tk::PasswordCheck(m_accessFile, m_clientId, m_appName, m_prompts);
}

void MainFrame::OnConnect(wxCommandEvent&)
{
    wxLogStatus("");
    m_backupFolder.clear();
    wxBeginBusyCursor(&wxGetApp().m_busyCursor);
    if (PasswordCheck() && m_accessFile.IsLoaded()) {
        m_qbo.SetPrompts(&m_prompts);
        m_qbo.SetProductName(m_appName);
        m_connected = m_qbo.Connect(&m_accessFile, m_clientId, m_clientSecret);
        // Whatever the outcome: a failed attempt has emptied both, which clears the fields.
        tk::WipeString(m_quickBooksId);
        m_quickBooksId = m_qbo.GetRealmId();
        m_companyName = m_qbo.GetCompanyName();
        TransferDataToWindow();
    }
    wxEndBusyCursor();
}

void MainFrame::OnDisconnect(wxCommandEvent&)
{
    wxLogStatus("");
    m_connected = false;
    tk::WipeString(m_quickBooksId);
    m_companyName.clear();
    m_backupFolder.clear();
    TransferDataToWindow();
    m_qbo.Disconnect();
    ComLog().LogMessage("Disconnected from QBO company");
}

void MainFrame::OnDeauthorise(wxCommandEvent&)
{
    wxLogStatus("");
    TransferDataFromWindow();
    if (m_connected && !m_quickBooksId.empty() && !m_companyName.empty()) {
        const wxString text = wxString::Format("De-Authorising Access To %s", m_companyName);
        wxLogStatus("%s", text);
        ComLog().LogMessage(text);
        wxBeginBusyCursor(&wxGetApp().m_busyCursor);
        if (m_qbo.DeAuthorise()) {
            m_connected = false;
            tk::WipeString(m_quickBooksId);
            m_companyName.clear();
            TransferDataToWindow();
            wxLogStatus("Done.");
        } else {
            ComLog().LogError("De-Authorise Failed.");
        }
        wxEndBusyCursor();
    }
    Refresh();
}

void MainFrame::OnBackup(wxCommandEvent&) {}

void MainFrame::OnProgressTimer(wxTimerEvent&) {}

void MainFrame::OnWorkerEvent(wxThreadEvent&) {}

void MainFrame::OnMessage(wxCommandEvent&) {}
