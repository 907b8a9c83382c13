/*
 * Builds and drives the main window: the constructor decodes the client credentials, settles the
 * output folder and loads the preferences before it creates the menus and controls that show them.
 * Validators tie the company fields and format radio buttons to members, which ShowConnected,
 * ShowDisconnected and OnShow push into the window; update-UI handlers enable buttons and the
 * de-authorise item from m_connected and the chosen formats. A one-minute timer and window
 * activation both call ShowLastScheduledRun. Text waiting in m_progressText, guarded by
 * m_progressTextLock, becomes a queued ID_MESSAGE command at idle time.
 */
#include "app/MainFrame.h"

#include <cstring>

#include <wx/base64.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "Common/ComLog.h"
#include "Common/Secret.h"
#include "Common/ServiceSettings.h"
#include "app/MainApp.h"
#include "app/Resources.h"

// Allocated here, before the event table below, so that the table sees the values and the two
// ranges it uses are consecutive.
const wxWindowID ID_STATUSBAR = wxNewId();
const wxWindowID ID_TIMER = wxNewId();
const wxWindowID ID_CHANGE_FOLDER = wxNewId();
const wxWindowID ID_STRUCTURED_XML = wxNewId();
const wxWindowID ID_RAW_XML = wxNewId();
const wxWindowID ID_STRUCTURED_JSON = wxNewId();
const wxWindowID ID_RAW_JSON = wxNewId();
const wxWindowID ID_CLEAR_LOG = wxNewId();
const wxWindowID ID_DEAUTHORISE = wxNewId();
const wxWindowID ID_LICENCE = wxNewId();
const wxWindowID ID_CHECK_UPDATES = wxNewId();
// ID_CONNECT and ID_DISCONNECT must stay adjacent: EVT_UPDATE_UI_RANGE hands every id from the
// first to the second to OnUpdateConnection.
const wxWindowID ID_CONNECT = wxNewId();
const wxWindowID ID_DISCONNECT = wxNewId();
// The three radio ids form the EVT_COMMAND_RANGE for OnChange, so a new id allocated between them
// would also be routed there.
const wxWindowID ID_RADIO_XML = wxNewId();
const wxWindowID ID_RADIO_JSON = wxNewId();
const wxWindowID ID_RADIO_CSV = wxNewId();
const wxWindowID ID_MESSAGE = wxNewId();
const wxWindowID ID_WORKER = wxNewId();
const wxWindowID ID_SYSMENU_BASE = wxNewId();
// The next multiple of 16 strictly above ID_SYSMENU_BASE, so its low four bits are zero: a base of
// 5017 gives (5033 & ~0xF) = 5024, and a base of 5024 gives 5040.
const wxWindowID ID_SYSMENU_ABOUT = [] {
    const wxWindowID id = (ID_SYSMENU_BASE + 16) & ~0xF;
    wxRegisterId(id); // later allocations must not land on it
    return id;
}();
const wxWindowID ID_AUTHCODE_HELP = wxNewId();
const wxWindowID ID_SAVE_ATTACHMENTS = wxNewId();
const wxWindowID ID_CHANGES_ONLY = wxNewId();
const wxWindowID ID_BACKUPS = wxNewId();
const wxWindowID ID_RESTORE = wxNewId();
const wxWindowID ID_SCHEDULE = wxNewId();

// The backup and exit buttons use the stock ids wxID_OK and wxID_CANCEL, which is how this table
// reaches OnBackup, OnUpdateBackup and OnExitButton; five Options items are bound in CreateMenus
// instead.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame) EVT_MENU(ID_CHANGE_FOLDER, MainFrame::OnFolder)
    EVT_MENU(ID_STRUCTURED_XML, MainFrame::OnStructuredXML) EVT_MENU(ID_RAW_XML, MainFrame::OnRawXML)
        EVT_MENU(ID_STRUCTURED_JSON, MainFrame::OnStructuredJSON) EVT_MENU(ID_RAW_JSON, MainFrame::OnRawJSON)
            EVT_MENU(ID_CLEAR_LOG, MainFrame::OnClearLog) EVT_MENU(ID_DEAUTHORISE, MainFrame::OnDeauthorise)
                EVT_MENU(wxID_ABOUT, MainFrame::OnAbout) EVT_MENU(ID_SYSMENU_ABOUT, MainFrame::OnAbout)
                    EVT_MENU(wxID_HELP, MainFrame::OnHelpMain) EVT_MENU(wxID_HELP_CONTEXT,
                                                                        MainFrame::OnHelpContext)
                        EVT_MENU(ID_LICENCE, MainFrame::OnLicence) EVT_MENU(ID_CHECK_UPDATES,
                                                                            MainFrame::OnCheckUpdate)
                            EVT_MENU(ID_MESSAGE, MainFrame::OnMessage) EVT_BUTTON(wxID_CANCEL,
                                                                                  MainFrame::OnExitButton)
                                EVT_BUTTON(wxID_OK, MainFrame::OnBackup) EVT_BUTTON(ID_CONNECT,
                                                                                    MainFrame::OnConnect)
                                    EVT_BUTTON(ID_DISCONNECT, MainFrame::OnDisconnect)
                                        EVT_COMMAND_RANGE(ID_RADIO_XML, ID_RADIO_CSV, wxEVT_RADIOBUTTON,
                                                          MainFrame::OnChange)
                                            EVT_UPDATE_UI(ID_DEAUTHORISE, MainFrame::OnUpdateDeauthorise)
                                                EVT_UPDATE_UI_RANGE(ID_CONNECT, ID_DISCONNECT,
                                                                    MainFrame::OnUpdateConnection)
                                                    EVT_UPDATE_UI(wxID_OK, MainFrame::OnUpdateBackup)
                                                        EVT_TIMER(ID_TIMER, MainFrame::OnProgressTimer)
                                                            EVT_THREAD(ID_WORKER, MainFrame::OnWorkerEvent)
                                                                EVT_CLOSE(MainFrame::OnClose)
                                                                    EVT_CHAR_HOOK(MainFrame::OnCharHook)
                                                                        EVT_SHOW(MainFrame::OnShow)
                                                                            EVT_IDLE(MainFrame::OnIdle)
                                                                                wxEND_EVENT_TABLE()

                                                                                    MainFrame::MainFrame()
    : m_progressTimer(this, ID_TIMER)
{
    const MainApp& app = wxGetApp();
    m_appName = app.m_productName;

    DecodeClientCredentials();

    // The folder named after the product in Documents, created here if start-up could not.
    wxStandardPathsBase& paths = wxStandardPaths::Get();
    // When the toolkit's application documents folder is just the documents folder, m_productName
    // is appended as a subfolder; otherwise the toolkit's folder is used as it is.
    m_outputFolder = paths.GetAppDocumentsDir();
    if (m_outputFolder == paths.GetDocumentsDir()) {
        m_outputFolder = paths.GetDocumentsDir() + wxFILE_SEP_PATH + app.m_productName;
        if (!wxDirExists(m_outputFolder))
            wxFileName::Mkdir(m_outputFolder, wxS_DIR_DEFAULT);
    }

    // Must precede CreateFrameWindow: CreateMenus checks its radio and check items from the loaded
    // m_structuredXml, m_structuredJson, m_saveAttachments and m_changesOnly.
    LoadPreferences();

    // If the native window cannot be created the constructor stops here, and m_notification stays
    // empty, so ShowNotification falls back to the log for warnings.
    if (!CreateFrameWindow())
        return;

    SetIcons(LoadIconBundleResource("programicon"));
    SetTitle(app.m_productName);
    // The nightly runs happen outside this program: look for a newer result now and then.
    m_scheduleTimer.SetOwner(this);
    // Bound by the timer's own id, so its ticks stay apart from m_progressTimer's, whose ID_TIMER
    // the event table sends to OnProgressTimer.
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { ShowLastScheduledRun(); }, m_scheduleTimer.GetId());
    // Returning to the window checks at once instead of waiting up to a minute for the next tick;
    // Skip keeps the frame's default activation handling.
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        if (event.GetActive())
            ShowLastScheduledRun();
        event.Skip();
    });
    ShowLastScheduledRun();
    m_scheduleTimer.Start(60 * 1000);
    // A single notification object is reused: ShowNotification sets its message and flags before
    // each Show.
    m_notification =
        std::make_unique<wxNotificationMessage>(app.m_productName, "message", this, wxICON_INFORMATION);
}

MainFrame::~MainFrame()
{
    // The decoded client id and secret and the company id go through tk::WipeString before the
    // members are destroyed.
    tk::WipeString(m_clientId);
    tk::WipeString(m_clientSecret);
    tk::WipeString(m_quickBooksId);
    if (m_notification) {
        if (m_notificationShown)
            m_notification->Close();
        m_notification.reset();
    }
    m_progressTimer.Stop();
    m_scheduleTimer.Stop();
}

void MainFrame::DecodeClientCredentials()
{
    const tk::ServiceSettings settings = tk::ServiceSettings::Load();
    // wxNO_LEN makes wxBase64Decode measure the null-terminated text and SkipWS lets whitespace
    // sit inside the value; malformed input yields an empty buffer and so an empty string.
    auto decode = [](const tk::SecretString& base64) {
        wxMemoryBuffer bytes = wxBase64Decode(base64.Reveal().c_str(), wxNO_LEN, wxBase64DecodeMode_SkipWS);
        const wxString text(static_cast<const char*>(bytes.GetData()), wxConvLibc, bytes.GetDataLen());
        // The decoded bytes are a secret too: overwrite them before the buffer is released.
        if (bytes.GetDataLen() > 0)
            std::memset(bytes.GetData(), ' ', bytes.GetDataLen());
        bytes.SetDataLen(0);
        return text;
    };
    m_clientId = decode(settings.clientIdB64);
    m_clientSecret = decode(settings.clientSecretB64);
}

bool MainFrame::CreateFrameWindow()
{
    // No resize border or maximise box: the frame keeps the size the sizers fit it to at the end
    // of CreateControls.
    const long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN;
    if (!Create(nullptr, wxID_ANY, m_appName, wxDefaultPosition, wxDefaultSize, style, "frame"))
        return false;
    // Lets validation and data transfer reach the controls inside the panel and its group boxes,
    // not only the frame's direct children.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);

    m_statusBar = CreateStatusBar(1, wxSTB_DEFAULT_STYLE, ID_STATUSBAR, "statusBar");
    CreateControls();
    // There is no window system menu on this platform: About lives in the Help menu only.
    return true;
}

void MainFrame::CreateMenus()
{
    auto* options = new wxMenu;
    options->Append(ID_CHANGE_FOLDER, _("&Change Output Folder"),
                    _("Select the folder where downloaded files will be saved."));
    options->AppendSeparator();
    options->AppendRadioItem(ID_STRUCTURED_XML, _("&Structured XML Files"),
                             _("Save structured XML files with added tabs and line-breaks."));
    options->AppendRadioItem(
        ID_RAW_XML, _("&Raw QuickBooks XML"),
        _("Save raw XML as it comes from QuickBooks, without added tabs or line-breaks."));
    options->AppendSeparator();
    // The separator above ends the XML radio group, so these two form their own group and one XML
    // and one JSON style are checked at the same time.
    options->AppendRadioItem(ID_STRUCTURED_JSON, _("Structured JSON Files"),
                             _("Save structured JSON files with added tabs and line-breaks."));
    options->AppendRadioItem(
        ID_RAW_JSON, _("Raw QuickBooks JSON"),
        _("Save raw JSON as it comes from QuickBooks, without added tabs or line-breaks."));
    options->AppendSeparator();
    options->AppendCheckItem(ID_SAVE_ATTACHMENTS, _("Save &Attachment Files"),
                             _("Download the files attached to QuickBooks records with every backup."));
    Bind(wxEVT_MENU, &MainFrame::OnSaveAttachments, this, ID_SAVE_ATTACHMENTS);
    options->AppendCheckItem(ID_CHANGES_ONLY, _("C&hanges-Only Backups"),
                             _("Save only what changed since the last complete backup of the same "
                               "form, when QuickBooks still keeps those changes."));
    Bind(wxEVT_MENU, &MainFrame::OnChangesOnly, this, ID_CHANGES_ONLY);
    options->AppendSeparator();
    options->Append(ID_CLEAR_LOG, _("Clear &Log File"), "Clear the " + m_appName + " log file.");
    options->AppendSeparator();
    options->Append(ID_BACKUPS, _("&Backups and Verification..."),
                    _("List the backups in the output folder and check that they are whole."));
    Bind(wxEVT_MENU, &MainFrame::OnBackups, this, ID_BACKUPS);
    options->Append(ID_RESTORE, _("&Restore from Backup..."),
                    _("Put records of a backup back into the connected company."));
    Bind(wxEVT_MENU, &MainFrame::OnRestore, this, ID_RESTORE);
    options->Append(ID_SCHEDULE, _("Schedule &Nightly Backup..."),
                    _("Back up a company every night, also while Tallykeep is closed."));
    Bind(wxEVT_MENU, &MainFrame::OnSchedule, this, ID_SCHEDULE);
    options->AppendSeparator();
    options->Append(ID_DEAUTHORISE, _("&De-authorise QuickBooks Access"),
                    _("Cancel Tallykeep Authorisation to access this Company."));

    auto* help = new wxMenu;
    // The text after the tab makes Ctrl+F1 the accelerator of wxID_HELP, which the event table
    // routes to OnHelpMain.
    help->Append(wxID_HELP, _("&View Help\tCtrl+F1"), _("Open help file"));
    help->AppendSeparator();
    help->Append(ID_LICENCE, _("&Licence"), _("View software licence information"));
    help->Append(ID_CHECK_UPDATES, _("&Check for Updates..."), _("Check online for program updates"));
    help->AppendSeparator();
    help->Append(wxID_ABOUT, "&About " + m_appName + "...");

    // The preferences were loaded before the menu exists: show the loaded styles.
    options->Check(m_structuredXml ? ID_STRUCTURED_XML : ID_RAW_XML, true);
    options->Check(m_structuredJson ? ID_STRUCTURED_JSON : ID_RAW_JSON, true);
    options->Check(ID_SAVE_ATTACHMENTS, m_saveAttachments);
    options->Check(ID_CHANGES_ONLY, m_changesOnly);

    auto* bar = new wxMenuBar;
    bar->Append(options, _("&Options"));
    bar->Append(help, _("&Help"));
    SetMenuBar(bar);
}

void MainFrame::CreateControls()
{
    CreateMenus();
    SetSizeHints(500, -1);

    // The big buttons are as wide as "XXQUICKBOOKSXX" in bold and three lines high.
    const wxFont bold = GetFont().Bold();
    int textWidth = 0;
    int textHeight = 0;
    // Measured in the bold font the big buttons get below; a text height of 16 pixels makes them
    // at least 48 pixels high, room for the two-line CONNECT label.
    GetTextExtent("XXQUICKBOOKSXX", &textWidth, &textHeight, nullptr, nullptr, &bold);
    const wxSize bigButton(textWidth, 3 * textHeight);

    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);

    // 1. CONNECT and DISCONNECT
    auto* connectRow = new wxBoxSizer(wxHORIZONTAL);
    m_connectButton = new wxButton(m_panel, ID_CONNECT, "CONNECT TO\nQUICKBOOKS");
    m_connectButton->SetMinSize(bigButton);
    m_connectButton->SetDefault();
    // Both buttons take proportion 1, so they share the row's width equally; this 20-pixel right
    // border plus DISCONNECT's 20-pixel left border leave 40 pixels between them.
    connectRow->Add(m_connectButton, 1, wxRIGHT, 20);
    m_disconnectButton = new wxButton(m_panel, ID_DISCONNECT, "DISCONNECT");
    m_disconnectButton->SetMinSize(bigButton);
    connectRow->Add(m_disconnectButton, 1, wxEXPAND | wxLEFT, 20);
    panelSizer->Add(connectRow, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 20);

    // 2. the connected company
    auto* companyBox = new wxStaticBox(m_panel, wxID_ANY, "Connected Company:");
    auto* companyGroup = new wxStaticBoxSizer(companyBox, wxHORIZONTAL);
    // Two columns without gaps; column 1, the text fields, takes all the extra width.
    auto* companyGrid = new wxFlexGridSizer(2, 0, 0);
    companyGrid->AddGrowableCol(1);
    companyGrid->SetFlexibleDirection(wxBOTH);
    companyGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    // Labels and fields are children of the static box itself, which the font loop below depends
    // on when it walks the box's children.
    companyGrid->Add(new wxStaticText(companyBox, wxID_ANY, "Company Name :"), 0,
                     wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // Read-only and tied to m_companyName by its validator; ShowConnected and ShowDisconnected
    // change the member and call TransferDataToWindow to update the field.
    m_companyNameText = new wxTextCtrl(companyBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                       wxTE_READONLY, wxTextValidator(wxFILTER_NONE, &m_companyName));
    companyGrid->Add(m_companyNameText, 0, wxALL | wxEXPAND, 5);
    companyGrid->Add(new wxStaticText(companyBox, wxID_ANY, "QuickBooks ID :"), 0,
                     wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_quickBooksIdText = new wxTextCtrl(companyBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxTE_READONLY, wxTextValidator(wxFILTER_NONE, &m_quickBooksId));
    companyGrid->Add(m_quickBooksIdText, 0, wxALL | wxEXPAND, 5);
    companyGroup->Add(companyGrid, 1, wxALL | wxEXPAND, 10);
    panelSizer->Add(companyGroup, 0, wxEXPAND | wxBOTTOM | wxLEFT | wxRIGHT, 10);

    // 3. backup options
    auto* optionsBox = new wxStaticBox(m_panel, wxID_ANY, "Backup Options:");
    auto* optionsGroup = new wxStaticBoxSizer(optionsBox, wxVERTICAL);
    auto* optionsGrid = new wxFlexGridSizer(2, 0, 0);
    optionsGrid->AddGrowableCol(1);
    optionsGrid->SetFlexibleDirection(wxBOTH);
    optionsGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    auto* radios = new wxBoxSizer(wxVERTICAL);
    // wxRB_GROUP on the first button starts a group of three, so choosing one clears the others;
    // each wxGenericValidator copies its button's state to and from its own bool.
    m_xmlRadio = new wxRadioButton(optionsBox, ID_RADIO_XML, "QuickBooks XML Files   ", wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP, wxGenericValidator(&m_saveXml));
    radios->Add(m_xmlRadio, 0, wxALL, 5);
    m_jsonRadio = new wxRadioButton(optionsBox, ID_RADIO_JSON, "QuickBooks JSON Files", wxDefaultPosition,
                                    wxDefaultSize, 0, wxGenericValidator(&m_saveJson));
    radios->Add(m_jsonRadio, 0, wxALL, 5);
    m_csvRadio = new wxRadioButton(optionsBox, ID_RADIO_CSV, "Spreadsheet CSV Files", wxDefaultPosition,
                                   wxDefaultSize, 0, wxGenericValidator(&m_saveCsv));
    radios->Add(m_csvRadio, 0, wxALL, 5);
    optionsGrid->Add(radios, 0, 0, 0);
    // The stock id wxID_OK routes its clicks to OnBackup and its update-UI events to
    // OnUpdateBackup; it is a child of the options box, unlike the other big buttons.
    m_backupButton = new wxButton(optionsBox, wxID_OK, "BACKUP NOW", wxDefaultPosition, wxSize(85, -1));
    m_backupButton->SetMinSize(bigButton);
    optionsGrid->Add(m_backupButton, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 5);
    optionsGroup->Add(optionsGrid, 1, wxALL | wxEXPAND, 10);
    panelSizer->Add(optionsGroup, 0, wxALL | wxEXPAND, 10);

    // 4. EXIT
    auto* exitSizer = new wxStdDialogButtonSizer;
    m_exitButton = new wxButton(m_panel, wxID_CANCEL, "EXIT");
    exitSizer->SetCancelButton(m_exitButton);
    exitSizer->Realize();
    panelSizer->Add(exitSizer, 0, wxALL | wxEXPAND, 10);

    // Group labels and the big buttons are bold; set after the controls inside the groups were
    // created, so those keep the normal font.
    const wxFont normal = GetFont();
    for (wxWindow* w : {static_cast<wxWindow*>(m_connectButton), static_cast<wxWindow*>(m_disconnectButton),
                        static_cast<wxWindow*>(m_backupButton), static_cast<wxWindow*>(m_exitButton),
                        static_cast<wxWindow*>(companyBox), static_cast<wxWindow*>(optionsBox)})
        w->SetFont(bold);
    // A group box hands its font on to the controls inside it; only its label is bold.
    for (wxWindow* box : {static_cast<wxWindow*>(companyBox), static_cast<wxWindow*>(optionsBox)})
        for (wxWindow* child : box->GetChildren())
            if (child != m_backupButton)
                child->SetFont(normal);

    // The panel is fitted to its sizer first and the frame then to the panel, so the frame's size
    // follows the content, no narrower than the 500-pixel hint.
    m_panel->SetSizer(panelSizer);
    m_panel->Layout();
    panelSizer->Fit(m_panel);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(m_panel, 1, wxEXPAND, 0);
    SetSizer(frameSizer);
    Layout();
    frameSizer->Fit(this);
    Centre(wxBOTH);
}

void MainFrame::ShowConnected(const wxString& companyName, const wxString& quickBooksId)
{
    // m_connected is what the update-UI handlers read to enable CONNECT, DISCONNECT, BACKUP NOW
    // and the de-authorise item.
    m_connected = true;
    m_companyName = companyName;
    // The old id goes through tk::WipeString before the new one is assigned, as in
    // ShowDisconnected and the destructor.
    tk::WipeString(m_quickBooksId);
    m_quickBooksId = quickBooksId;
    TransferDataToWindow();
}

void MainFrame::ShowDisconnected()
{
    m_connected = false;
    m_companyName.clear();
    tk::WipeString(m_quickBooksId);
    TransferDataToWindow();
}

void MainFrame::DoNotify(const wxString& message, int flags)
{
    ComLog().LogMessage("Notify Message: " + message);
    ShowNotification(message, flags);
}

void MainFrame::ShowNotification(const wxString& message, int flags)
{
    // Show sits on the left of || so it runs every time; m_notificationShown turns true at the
    // first success and never back, which tells the destructor to Close.
    if (m_notification) {
        m_notification->SetMessage(message);
        m_notification->SetFlags(flags);
        // Without a notification service (no session bus, no daemon) Show fails quickly and
        // quietly; the message is in the log either way.
        m_notificationShown = m_notification->Show(5) || m_notificationShown;
    } else if (flags == wxICON_WARNING) {
        // Only flags exactly equal to wxICON_WARNING reach the log when there is no notification
        // object; anything else is shown nowhere by this method.
        wxLogWarning("%s", message);
    }
}

void MainFrame::OnUpdateConnection(wxUpdateUIEvent& event)
{
    const int id = event.GetId();
    if (id != ID_CONNECT && id != ID_DISCONNECT) {
        event.Skip();
        return;
    }
    // CONNECT is enabled only while disconnected and DISCONNECT only while connected, so exactly
    // one of them can be pressed.
    if (wxWindow* button = FindWindow(id))
        button->Enable(id == ID_CONNECT ? !m_connected : m_connected);
}

void MainFrame::OnUpdateBackup(wxUpdateUIEvent& event)
{
    if (m_backupButton)
        m_backupButton->Enable(m_connected && (m_saveXml || m_saveCsv || m_saveJson));
    event.Skip();
}

void MainFrame::OnUpdateDeauthorise(wxUpdateUIEvent& event)
{
    if (event.GetId() != ID_DEAUTHORISE) {
        event.Skip();
        return;
    }
    if (wxMenuBar* bar = GetMenuBar())
        if (wxMenuItem* item = bar->FindItem(ID_DEAUTHORISE))
            item->Enable(m_connected);
}

void MainFrame::OnShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        // Fills the controls from the members when the frame appears, after the splash in
        // MainApp::StartUp, then brings it to the front and repaints it whole.
        TransferDataToWindow();
        Raise();
        Refresh(true);
    }
    event.Skip();
}

void MainFrame::OnIdle(wxIdleEvent& event)
{
    bool haveMessage = false;
    // Waiting text is left alone while a progress dialog is open; the lock guards m_progressText
    // and is held only for the emptiness test.
    if (!m_progressDialog) {
        wxCriticalSectionLocker lock(m_progressTextLock);
        haveMessage = !m_progressText.empty();
    }
    if (haveMessage) {
        // Pending log messages are shown before the ID_MESSAGE command is queued, and queuing lets
        // this idle handler return before OnMessage runs.
        wxLog::FlushActive();
        QueueEvent(new wxCommandEvent(wxEVT_MENU, ID_MESSAGE));
    }
    event.Skip();
}
