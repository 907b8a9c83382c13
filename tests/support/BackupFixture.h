#pragma once
// Small real backups for the tests of list, verify and prune: a few files of one time stamp in a
// company folder, and a manifest made by ManifestWriter (the backup worker's own writer).

#include <string>
#include <utility>

namespace tk::test {

struct FixtureBackup {
    enum class State {
        Complete,        ///< manifest says complete
        Incomplete,      ///< manifest says incomplete
        NoManifest,      ///< files only (still running, or older than manifests)
        DamagedManifest, ///< a manifest that is not JSON
    };
    FixtureBackup(std::string stamp_, State state_ = State::Complete, std::string base_ = {})
        : stamp(std::move(stamp_)), state(state_), base(std::move(base_))
    {
    }

    std::string stamp;
    State state = State::Complete;
    std::string base; ///< when set, a change backup of the backup of that stamp
    int pages = 2;
    int attachments = 1; ///< files in <company>-Attachments-<stamp>/
};

/// Writes the backup into `folder` (created when missing) for the company `company`.
void WriteFixtureBackup(const std::string& folder, const std::string& company, const FixtureBackup& backup);

} // namespace tk::test
