/*
 * Runs the access-file password dialogue through UserPrompts. PasswordCheck loads the file, then
 * either loops over password attempts against AccessFile::CheckPassword or creates a new file and
 * verifies its password. It takes the second path when there is no loadable file or the user asks
 * for a new password. Each helper sets its help topic while its question is open and puts 0 back
 * before returning, and every entered password is wiped right after use.
 */
#include "QBCommon/PasswordExchange.h"

#include "Common/ComLog.h"
#include "Common/Secret.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/UserPrompts.h"

namespace tk {

namespace {

// Verified ends the exchange with success, NewRequested moves on to SetNewPassword, and Cancelled
// ends it with false.
enum class Outcome { Verified, NewRequested, Cancelled };

Outcome AskExistingPassword(AccessFile& file, const wxString& productName, UserPrompts& prompts)
{
    wxString message = "Please enter your password:";
    const wxString caption = "Enter " + productName + " Password";
    prompts.SetHelpTopic(kHelpTopicPassword);
    Outcome outcome = Outcome::Cancelled;
    for (;;) {
        wxString password;
        const UserPrompts::PasswordAnswer answer = prompts.AskPassword(message, caption, password);
        // Any answer other than Ok ends the loop: NewPassword asks for a new file, and everything
        // else counts as a cancel.
        if (answer != UserPrompts::PasswordAnswer::Ok) {
            WipeString(password);
            outcome = answer == UserPrompts::PasswordAnswer::NewPassword ? Outcome::NewRequested
                                                                         : Outcome::Cancelled;
            break;
        }
        const bool right = file.CheckPassword(password);
        WipeString(password);
        if (right) {
            ComLog().LogMessage("Password Login");
            outcome = Outcome::Verified;
            break;
        }
        // No limit on the attempts: the user decides when to stop.
        message = "Invalid Password - Please try again";
        ComLog().LogMessage("Invalid Password Attempt");
    }
    prompts.SetHelpTopic(0);
    return outcome;
}

bool SetNewPassword(AccessFile& file, const wxString& clientId, const wxString& productName,
                    UserPrompts& prompts)
{
    wxString message = "Please enter a new password to protect your QuickBooks connections:\n"
                       "(this should not be the same as your QuickBooks Online login)\n";
    // A loaded file may hold companies that CreateNew will drop, so only then does the message
    // warn about re-authorising.
    if (file.IsLoaded())
        message += "After password change " + productName + " must be re-authorised on QuickBooks.";
    const wxString caption = "New " + productName + " Password";
    prompts.SetHelpTopic(kHelpTopicNewPassword);
    wxString password;
    bool result = false;
    if (prompts.AskNewPassword(message, caption, password)) {
        ComLog().LogMessage("New Password");
        // A failed write leaves the old file in place, which the new password would not open:
        // report it as the failure it is instead of loading the old file again.
        if (file.CreateNew(password) && file.Load(clientId)) {
            // Checking the new password after Load keeps it in the object, which GetCompany and
            // SaveCompany need later.
            result = file.CheckPassword(password);
        } else {
            ComLog().LogError("File error saving password.");
        }
    }
    WipeString(password);
    prompts.SetHelpTopic(0);
    return result;
}

} // namespace

bool PasswordCheck(AccessFile& file, const wxString& clientId, const wxString& productName,
                   UserPrompts& prompts)
{
    prompts.ShowStatus(wxString::Format("%s Password...", productName));
    bool result = false;
    // Starting at NewRequested sends a missing or unreadable file straight to setting a new
    // password.
    Outcome outcome = Outcome::NewRequested;
    if (file.Load(clientId))
        outcome = AskExistingPassword(file, productName, prompts);
    if (outcome == Outcome::Verified)
        result = true;
    else if (outcome == Outcome::NewRequested)
        result = SetNewPassword(file, clientId, productName, prompts);
    prompts.SetHelpTopic(0);
    prompts.ShowStatus(wxString());
    return result;
}

} // namespace tk
