#pragma once
// The main window: owner of the run's state (connection, output settings, credentials, backup
// progress), its controls, menus and event table, and the rules that enable its controls.
// Everything here runs on the GUI thread, except the backup progress members, which the worker
// thread reaches under their locks.

#include <memory>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/notifmsg.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "backup/BackupProgress.h"
#include "app/GuiPrompts.h"

class wxGenericProgressDialog;

// Window identifiers, allocated in this order when the program starts, so that ID_CONNECT and
// ID_DISCONNECT, and ID_RADIO_XML to ID_RADIO_CSV, are consecutive.
extern const wxWindowID ID_STATUSBAR;
extern const wxWindowID ID_TIMER;
extern const wxWindowID ID_CHANGE_FOLDER;
extern const wxWindowID ID_STRUCTURED_XML;
extern const wxWindowID ID_RAW_XML;
extern const wxWindowID ID_STRUCTURED_JSON;
extern const wxWindowID ID_RAW_JSON;
extern const wxWindowID ID_CLEAR_LOG;
extern const wxWindowID ID_DEAUTHORISE;
extern const wxWindowID ID_LICENCE;
extern const wxWindowID ID_CHECK_UPDATES;
extern const wxWindowID ID_CONNECT;
extern const wxWindowID ID_DISCONNECT;
extern const wxWindowID ID_RADIO_XML;
extern const wxWindowID ID_RADIO_JSON;
extern const wxWindowID ID_RADIO_CSV;
extern const wxWindowID ID_MESSAGE;
extern const wxWindowID ID_WORKER;
extern const wxWindowID ID_SYSMENU_BASE;
/// The smallest multiple of 16 above ID_SYSMENU_BASE (system menus reserve the low four bits).
extern const wxWindowID ID_SYSMENU_ABOUT;
/// Marks a context-help request that comes from the authorisation-code dialog (its extra value).
extern const wxWindowID ID_AUTHCODE_HELP;
/// Options menu: "Save Attachment Files" (check item).
extern const wxWindowID ID_SAVE_ATTACHMENTS;
extern const wxWindowID ID_CHANGES_ONLY;
/// Options menu: "Backups and Verification...".
extern const wxWindowID ID_BACKUPS;
/// Options menu: "Restore from Backup...".
extern const wxWindowID ID_RESTORE;
/// Options menu: "Schedule Nightly Backup...".
extern const wxWindowID ID_SCHEDULE;

class MainFrame : public wxFrame, public BackupProgressState {
public:
    /// Decodes the client credentials, sets the default output folder, loads the preferences and
    /// builds the window, which stays hidden.
    MainFrame();
    /// Wipes the client credentials and the QuickBooks ID.
    ~MainFrame() override;

    /// Logs "Notify Message: <message>" and shows a desktop notification for 5 seconds. Without a
    /// notification object, a warning goes to the toolkit's warning log instead.
    /// `flags`: wxICON_INFORMATION, wxICON_WARNING, wxICON_ERROR or 0.
    void DoNotify(const wxString& message, int flags);
    /// Shows the newest record of a scheduled backup (any company's) in a second field of the status
    /// bar, which is added only once there is one; the first field keeps the status messages.
    /// Called at start, when the window is activated and every minute.
    void ShowLastScheduledRun();

    /// Reads the output folder and the two style flags from the preferences file. Returns
    /// whether the file named an output folder. A folder that does not exist is reported and
    /// replaced by the application documents folder.
    bool LoadPreferences();
    /// Writes the output folder and the two style flags; failures are notified and logged
    /// ("Unable to save preferences. (E1)" to "(E4)").
    void SavePreferences();

    /// The connected state as the window shows it. The connection commands call these after the
    /// connection object has connected or disconnected: the fields, the flag that drives the
    /// control states, and the controls (through their validators) change together.
    void ShowConnected(const wxString& companyName, const wxString& quickBooksId);
    /// Back to the not-connected state: the flag is cleared, the company name emptied and the
    /// QuickBooks ID wiped.
    void ShowDisconnected();

    // --- window state ------------------------------------------------------------------------
    bool m_connected = false;
    wxString m_companyName;
    wxString m_quickBooksId;
    wxString m_outputFolder;
    bool m_saveXml = true;
    bool m_saveCsv = false;
    bool m_saveJson = false;
    bool m_structuredXml = true;
    bool m_structuredJson = true;
    /// Download the files of attachments with every backup (preference Options/Attachments).
    bool m_saveAttachments = true;
    /// Make change backups where one can be made (preference Options/ChangesOnly; see WorkerThread).
    bool m_changesOnly = false;
    /// Context-help topic of the dialog being shown: 0 outside dialogs, 3 and 4 while the
    /// password dialogs are open; above 5 is not a topic.
    int m_helpTopic = 0;
    wxString m_appName;
    wxString m_clientId;
    wxString m_clientSecret;
    /// Folder of the latest backup; emptied when connecting and disconnecting.
    wxString m_backupFolder;
    /// The stored companies, encrypted with the user's password.
    AccessFile m_accessFile;
    /// The desktop answers to what connecting asks the user.
    GuiPrompts m_prompts{this, m_helpTopic};
    /// The connection; declared after the access file and the prompts, which it uses until it
    /// is destroyed (it saves a still valid token set then).
    QBOnline m_qbo;

    /// Loads the access file and asks for its password, or for a new one. True when the file is
    /// loaded and holds a verified password.
    bool PasswordCheck();

    // --- backup progress, shared with the worker thread -------------------------------------
    // Lock order: m_progressTextLock, then m_progressPercentLock, then m_cancelLock.
    // The text, percentage and cancel flag with their locks come from BackupProgressState; the
    // window reads the text directly once the worker has ended.
    using BackupProgressState::m_progressText;
    using BackupProgressState::m_progressTextLock;
    wxGenericProgressDialog* m_progressDialog = nullptr;
    wxTimer m_progressTimer;

    /// Worker thread: queues the worker's end event (ID_WORKER, value -1) to this window.
    void BackupEnded() override;

    // --- controls (owned by the toolkit) ----------------------------------------------------
    wxStatusBar* m_statusBar = nullptr;
    wxTimer m_scheduleTimer; ///< refreshes the last scheduled run's field
    wxPanel* m_panel = nullptr;
    wxButton* m_connectButton = nullptr;
    wxButton* m_disconnectButton = nullptr;
    wxTextCtrl* m_companyNameText = nullptr;
    wxTextCtrl* m_quickBooksIdText = nullptr;
    wxRadioButton* m_xmlRadio = nullptr;
    wxRadioButton* m_jsonRadio = nullptr;
    wxRadioButton* m_csvRadio = nullptr;
    wxButton* m_backupButton = nullptr;
    wxButton* m_exitButton = nullptr;

protected:
    /// Shows the desktop notification (or its fallback). A separate step so that a window
    /// without a notification service can still be observed.
    virtual void ShowNotification(const wxString& message, int flags);

    // Options menu (preferences)
    void OnFolder(wxCommandEvent& event);
    void OnStructuredXML(wxCommandEvent& event);
    void OnRawXML(wxCommandEvent& event);
    void OnStructuredJSON(wxCommandEvent& event);
    void OnRawJSON(wxCommandEvent& event);
    void OnSaveAttachments(wxCommandEvent& event);
    void OnChangesOnly(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnBackups(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);
    void OnSchedule(wxCommandEvent& event);

    // The window's own commands
    void OnAbout(wxCommandEvent& event);
    void OnHelpMain(wxCommandEvent& event);
    void OnHelpContext(wxCommandEvent& event);
    void OnLicence(wxCommandEvent& event);
    void OnCheckUpdate(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnChange(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnExitButton(wxCommandEvent& event);

    // Control states and window events
    void OnUpdateConnection(wxUpdateUIEvent& event);
    void OnUpdateBackup(wxUpdateUIEvent& event);
    void OnUpdateDeauthorise(wxUpdateUIEvent& event);
    void OnShow(wxShowEvent& event);
    void OnIdle(wxIdleEvent& event);

    // Connection, de-authorisation and backup (MainFrameConnection.cpp)
    void OnConnect(wxCommandEvent& event);
    void OnDisconnect(wxCommandEvent& event);
    void OnDeauthorise(wxCommandEvent& event);
    void OnBackup(wxCommandEvent& event);
    void OnProgressTimer(wxTimerEvent& event);
    void OnWorkerEvent(wxThreadEvent& event);
    void OnMessage(wxCommandEvent& event);
    /// Prepares the company folder, starts the worker and shows the progress dialog.
    void StartBackupThread();

private:
    bool CreateFrameWindow();
    void CreateControls();
    void CreateMenus();
    void DecodeClientCredentials();

    std::unique_ptr<wxNotificationMessage> m_notification;
    /// Closing a notification that never reached the desktop is an error for the toolkit.
    bool m_notificationShown = false;

    wxDECLARE_EVENT_TABLE();
};
