// The desktop notification of a failed scheduled backup, through libnotify (the freedesktop.org
// notification service of the user's desktop session).
#include "schedule/Schedule.h"

#include <libnotify/notify.h>

namespace tk::schedule {

bool NotifyFailure(const LastRun& run, std::string& error)
{
    // Initializes libnotify once per process; a later call finds it already initialized and skips
    // this.
    if (!notify_is_initted() && !notify_init("Tallykeep")) {
        error = "no notification service";
        return false;
    }
    const std::string title = "Tallykeep: the nightly backup of " + run.company + " failed";
    // An empty summary is replaced by a fixed sentence.
    std::string body = run.summary.empty() ? "The backup did not run." : run.summary;
    body += " Open Tallykeep or run 'tallykeep-cli backup --company' by hand to see why.";
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), "tallykeep");
    notify_notification_set_urgency(note, NOTIFY_URGENCY_CRITICAL);
    notify_notification_set_category(note, "transfer.error");
    GError* failure = nullptr;
    // On failure the GError message, when set, becomes error; it is copied before g_clear_error
    // frees it.
    const bool shown = notify_notification_show(note, &failure);
    if (!shown)
        error = failure ? failure->message : "the notification service refused";
    g_clear_error(&failure);
    // The notification object is released whether or not it was shown.
    g_object_unref(G_OBJECT(note));
    return shown;
}

} // namespace tk::schedule
