// Connection, de-authorisation and backup commands of the main window.
//
// NOT DONE YET: these handlers only hold their places in the event table. The connection work
// replaces them with the real commands (connect and disconnect through m_qbo, the password check,
// de-authorisation, the backup with its progress dialog, timer and worker end event, and the
// worker's message). Until then they do nothing and log nothing.

#include "app/MainFrame.h"

void MainFrame::OnConnect(wxCommandEvent&) {}

void MainFrame::OnDisconnect(wxCommandEvent&) {}

void MainFrame::OnDeauthorise(wxCommandEvent&) {}

void MainFrame::OnBackup(wxCommandEvent&) {}

void MainFrame::OnProgressTimer(wxTimerEvent&) {}

void MainFrame::OnWorkerEvent(wxThreadEvent&) {}

void MainFrame::OnMessage(wxCommandEvent&) {}
