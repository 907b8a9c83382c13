/*
 * Recognises the names of backup data files, manifests, attachment folders and pruning markers by
 * a 17-character stamp of shape dddd-dd-dd-dddddd, returning that stamp or an empty string when
 * the name does not fit. PruningMarkerName builds a marker name from a manifest name, and
 * StampOfPruningMarker undoes it and then reads the stamp through StampOfManifest.
 */
#include "verify/BackupNames.h"

#include <cstring>

namespace tk::verify {

namespace {

constexpr std::size_t kStampLength = 17;
const char* const kMarkerSuffix = ".pruning";

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool IsBackupStamp(const std::string& s)
{
    // Only character classes are checked, not whether the digits form a real date or time, so
    // "9999-99-99-999999" passes.
    static const char* const shape = "dddd-dd-dd-dddddd";
    if (s.size() != kStampLength)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (shape[i] == 'd' ? !digit : s[i] != '-')
            return false;
    }
    return true;
}

// After stripping .xml, .json or .csv, a trailing numeric page is tried first, and only if that
// fails is the stamp taken from the very end; a stamp must be preceded by a hyphen in both forms.
std::string StampOfBackupFile(const std::string& name)
{
    std::string base;
    for (const char* ext : {".xml", ".json", ".csv"}) {
        if (EndsWith(name, ext)) {
            base = name.substr(0, name.size() - std::strlen(ext));
            break;
        }
    }
    if (base.empty())
        return {};
    // <...>-<stamp>-<page>
    const auto hyphen = base.rfind('-');
    // The page must be at least one digit, and there must be room for a full stamp before its
    // hyphen.
    if (hyphen != std::string::npos && hyphen + 1 < base.size() &&
        base.find_first_not_of("0123456789", hyphen + 1) == std::string::npos && hyphen >= kStampLength) {
        const std::string stamp = base.substr(hyphen - kStampLength, kStampLength);
        if (IsBackupStamp(stamp) && hyphen >= kStampLength + 1 && base[hyphen - kStampLength - 1] == '-')
            return stamp;
    }
    // <...>-<stamp>
    if (base.size() >= kStampLength + 1) {
        const std::string stamp = base.substr(base.size() - kStampLength);
        if (IsBackupStamp(stamp) && base[base.size() - kStampLength - 1] == '-')
            return stamp;
    }
    return {};
}

std::string StampOfManifest(const std::string& name)
{
    const std::string marker = "-Manifest-";
    // The minimum length covers the marker, the stamp and the five characters of ".json"; the
    // stamp must sit directly between "-Manifest-" and ".json".
    if (!EndsWith(name, ".json") || name.size() < marker.size() + kStampLength + 5)
        return {};
    const std::string stamp = name.substr(name.size() - 5 - kStampLength, kStampLength);
    if (!IsBackupStamp(stamp) ||
        name.compare(name.size() - 5 - kStampLength - marker.size(), marker.size(), marker) != 0)
        return {};
    return stamp;
}

std::string StampOfAttachmentFolder(const std::string& name)
{
    const std::string marker = "-Attachments-";
    if (name.size() < marker.size() + kStampLength)
        return {};
    const std::string stamp = name.substr(name.size() - kStampLength);
    if (!IsBackupStamp(stamp) ||
        name.compare(name.size() - kStampLength - marker.size(), marker.size(), marker) != 0)
        return {};
    return stamp;
}

std::string PruningMarkerName(const std::string& manifestName)
{
    // E.g. "X-Manifest-<stamp>.json" becomes ".X-Manifest-<stamp>.json.pruning", which
    // StampOfPruningMarker reverses.
    return "." + manifestName + kMarkerSuffix;
}

std::string StampOfPruningMarker(const std::string& name)
{
    if (name.size() < 2 || name.front() != '.' || !EndsWith(name, kMarkerSuffix))
        return {};
    return StampOfManifest(name.substr(1, name.size() - 1 - std::strlen(kMarkerSuffix)));
}

} // namespace tk::verify
