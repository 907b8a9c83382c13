#pragma once
// The names of a backup's files in a company folder, read back: which backup (time stamp) a file
// or folder belongs to. Names are read from the end, since the company name in front may hold
// anything, hyphens and stamps included.
//
//   <company>-<entity>-<stamp>[-<page>].<xml|json|csv>   a page or the company information
//   <company>-Attachments-<stamp>/                       the attachments folder
//   <company>-Manifest-<stamp>.json                      the manifest
//   .<company>-Manifest-<stamp>.json.pruning             the manifest of a backup being deleted

#include <string>

namespace tk::verify {

/// True for a backup time stamp: "2026-12-15-200452" (digits and hyphens in that shape).
bool IsBackupStamp(const std::string& text);

/// The stamp of a page or company information file name, or empty.
std::string StampOfBackupFile(const std::string& name);
/// The stamp of a manifest file name, or empty.
std::string StampOfManifest(const std::string& name);
/// The stamp of an attachments folder name, or empty.
std::string StampOfAttachmentFolder(const std::string& name);

/// The name a manifest takes while its backup is being deleted. A backup whose manifest has this
/// name is no longer a backup: its remaining files are waiting to be deleted.
std::string PruningMarkerName(const std::string& manifestName);
/// The stamp of a pruning marker's name, or empty.
std::string StampOfPruningMarker(const std::string& name);

} // namespace tk::verify
