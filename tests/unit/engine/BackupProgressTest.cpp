/*
 * Checks how a worker and the polling side share a BackupProgressState: the text and percent
 * stored by SetProgress reach the Poll callback, a callback returning false requests a cancel, and
 * SetProgress waits while a Poll callback runs. State only gives BackupEnded an empty body so that
 * the type can be made.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "backup/BackupProgress.h"

namespace {
class State : public BackupProgressState {
public:
    void BackupEnded() override {}
};
} // namespace

TEST(BackupProgressState, ProgressAndCancelAreSeenByThePoll)
{
    State state;
    state.SetProgress("Customer...", 42);
    wxString seenText;
    int seenPercent = -1;
    EXPECT_TRUE(state.Poll([&](const wxString& text, int percent) {
        seenText = text;
        seenPercent = percent;
        return true;
    }));
    EXPECT_EQ(seenText, "Customer...");
    EXPECT_EQ(seenPercent, 42);
    EXPECT_FALSE(state.IsCancelRequested());

    // A callback that returns false is how the polling side asks for a cancel.
    EXPECT_FALSE(state.Poll([](const wxString&, int) { return false; }));
    EXPECT_TRUE(state.IsCancelRequested());
    state.ResetCancel();
    EXPECT_FALSE(state.IsCancelRequested());
    state.RequestCancel();
    EXPECT_TRUE(state.IsCancelRequested());
}

TEST(BackupProgressState, SetProgressWaitsWhileThePollHoldsTheLocks)
{
    State state;
    state.SetProgress("old", 10);
    std::atomic<bool> stored{false};
    std::thread worker;
    // From inside the callback a second thread calls SetProgress; after 100 ms it must still be
    // waiting, and the callback must still see "old". The worker is joined only once Poll has
    // returned.
    state.Poll([&](const wxString& text, int) {
        worker = std::thread([&] {
            state.SetProgress("new", 20);
            stored = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(stored.load()) << "SetProgress must wait for the poll to release the text lock";
        EXPECT_EQ(text, "old");
        return true;
    });
    worker.join();
    EXPECT_TRUE(stored.load());
    state.Poll([](const wxString& text, int percent) {
        EXPECT_EQ(text, "new");
        EXPECT_EQ(percent, 20);
        return true;
    });
    // ResultText gives the last text stored.
    EXPECT_EQ(state.ResultText(), "new");
}
