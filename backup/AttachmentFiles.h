#pragma once
// AttachmentFiles: the files behind a company's Attachable records. It owns reading the
// file-backed records out of Attachable query pages (XML or JSON), the names their files get in
// the backup's attachments folder, and downloading those files: streamed to disk under a
// temporary name, checked against the recorded size, then renamed; an address the file host
// refuses or that is missing is renewed once through the caller. It also reads whether a company
// uses multiple currencies from its Preferences answer, which decides whether exchange rates can
// be asked for.
//
// Nothing here talks to the QuickBooks connection itself: the worker hands in how to renew an
// address, how to tell a cancel and where progress goes. The file host gets no credential.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

class EasyCurl;

namespace tk {

/// What a backup needs of one file-backed Attachable record. Texts are UTF-8 as received.
struct AttachmentRef {
    std::string id;
    std::string fileName;
    std::string contentType;
    std::string tempDownloadUri; ///< empty when the record has none
    long long size = -1;         ///< bytes; -1 when the record gives no usable size
};

/// Appends the file-backed records of an Attachable query page to `out`: records with a
/// FileName, Size, FileAccessUri or TempDownloadUri (a note-only record has none of them).
/// `json`: the answer is JSON ({"QueryResponse":{"Attachable":[...]}}), else XML
/// (<IntuitResponse><QueryResponse><Attachable>...). False, with `out` unchanged, when the text
/// is not a well-formed answer of that form (nested at most 512 deep, no document type).
bool ReadAttachablePage(std::string_view answer, bool json, std::vector<AttachmentRef>& out);

/// Preferences.CurrencyPrefs.MultiCurrencyEnabled of a Preferences query answer (the first
/// Preferences record), read as true or false in either form; nothing when the answer is not
/// readable or the value is missing or neither true nor false.
std::optional<bool> ReadMultiCurrencyEnabled(std::string_view answer, bool json);

/// Name of a backup's attachments folder: "<company>-Attachments-<stamp>" with the company name
/// made safe (see SafeNameComponent).
wxString AttachmentsFolderName(const wxString& companyName, const wxString& stamp);

/// The file name (UTF-8) an attachment gets in the attachments folder: "<Id>-<FileName>", both
/// parts made safe. Separators ("/", "\"), control characters, NUL and bytes that are not UTF-8
/// become "_"; the Id keeps only letters, digits and "_" (at most 64 of them, "0" when none); an
/// empty FileName becomes "attachment". Longer than 255 bytes: the name is cut at a character
/// boundary before its extension (kept when it is at most 32 bytes). The result is therefore
/// one component, never "." or "..", never starting with "." and at most 255 bytes; the Id
/// prefix keeps records with the same FileName apart.
std::string AttachmentFileName(const std::string& id, const std::string& fileName);

/// Downloads attachment files into one folder.
class AttachmentDownloader {
public:
    struct Hooks {
        /// Asks the service for a fresh address of attachment `id`; false when it cannot be had
        /// (the hook reports why).
        std::function<bool(const std::string& id, std::string& address)> renewAddress;
        /// True once the user has asked to stop; checked between files and during a transfer.
        std::function<bool()> stopRequested;
        /// Called before each file with the number done and the number in all.
        std::function<void(size_t done, size_t total)> progress;
        /// Called once a file is complete under its final name (UTF-8 path), while its bytes are
        /// still fresh in the page cache: the backup's manifest hashes it here.
        std::function<void(const AttachmentRef& ref, const std::string& path)> saved;
    };

    struct Result {
        size_t saved = 0;
        size_t total = 0;
        bool stopped = false;            ///< the user stopped it
        std::vector<std::string> failed; ///< file names (as recorded) of files not saved
    };

    /// `folder` is created (0700) when the first file is downloaded. `userAgent` goes to the
    /// file host.
    AttachmentDownloader(const wxString& folder, const wxString& userAgent, Hooks hooks);
    ~AttachmentDownloader();
    AttachmentDownloader(const AttachmentDownloader&) = delete;
    AttachmentDownloader& operator=(const AttachmentDownloader&) = delete;

    /// Downloads every file in turn; a file that fails is reported (wx error log, "Attachment
    /// file not saved: <file name> (<reason>)") and the next one follows. Files are written 0600,
    /// under their final name only once complete and of the recorded size. Stops between files,
    /// or within one, once stopRequested says so; the unfinished file is removed.
    Result DownloadAll(const std::vector<AttachmentRef>& attachments);

private:
    enum class Outcome { Saved, Refused, Failed, Stopped };
    Outcome DownloadOne(const AttachmentRef& ref, const std::string& address, const std::string& finalPath,
                        std::string& reason);
    bool EnsureFolder(std::string& reason);

    wxString m_folder;
    wxString m_userAgent;
    Hooks m_hooks;
    std::unique_ptr<EasyCurl> m_http; // one connection to the file host for all files
    bool m_folderReady = false;
};

} // namespace tk
