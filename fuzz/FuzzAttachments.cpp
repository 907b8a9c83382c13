// The readers of a backup's attachment facts on arbitrary bytes: the Attachable page reader (JSON
// and XML), the Preferences multicurrency reader and the download-address body parser.
//  - a page the reader refuses leaves the list untouched; one it takes gives the same records
//    when read again;
//  - every record's file name is one safe component: at most 255 bytes of valid UTF-8, no path
//    separator, NUL or control character, not starting with "." and led by "<Id>-";
//  - a download address taken from a body is an http(s) address without blanks, and taking it
//    again gives the same address.

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QBCommon/QBOnline.h"
#include "backup/AttachmentFiles.h"

namespace {

bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

void CheckName(const tk::AttachmentRef& ref)
{
    const std::string name = tk::AttachmentFileName(ref.id, ref.fileName);
    FUZZ_CHECK(!name.empty() && name.size() <= 255);
    FUZZ_CHECK(name != "." && name != ".." && name[0] != '.');
    FUZZ_CHECK(ValidUtf8(name));
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F);
    }
    const size_t dash = name.find('-');
    FUZZ_CHECK(dash != std::string::npos && dash > 0);
    FUZZ_CHECK(name == tk::AttachmentFileName(ref.id, ref.fileName));
}

std::string Describe(const std::vector<tk::AttachmentRef>& refs)
{
    std::string out;
    for (const tk::AttachmentRef& r : refs)
        out += r.id + '\x01' + r.fileName + '\x01' + r.contentType + '\x01' + r.tempDownloadUri + '\x01' +
               std::to_string(r.size) + '\x02';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const bool json : {true, false}) {
        const tk::AttachmentRef marker{"m", "marker", "", "", 1};
        std::vector<tk::AttachmentRef> refs{marker};
        const bool read = tk::ReadAttachablePage(bytes, json, refs);
        FUZZ_CHECK(!refs.empty() && Describe({refs.front()}) == Describe({marker}));
        if (!read) {
            FUZZ_CHECK(refs.size() == 1);
            continue;
        }
        refs.erase(refs.begin());
        std::vector<tk::AttachmentRef> again;
        FUZZ_CHECK(tk::ReadAttachablePage(bytes, json, again));
        FUZZ_CHECK(Describe(again) == Describe(refs));
        for (const tk::AttachmentRef& ref : refs) {
            CheckName(ref);
            FUZZ_CHECK(ref.size >= -1);
        }
        FUZZ_CHECK(tk::ReadMultiCurrencyEnabled(bytes, json) == tk::ReadMultiCurrencyEnabled(bytes, json));
    }

    std::string address;
    if (QBOnline::ParseDownloadAddress(bytes, address)) {
        std::string scheme = address.substr(0, 8);
        for (char& c : scheme)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        FUZZ_CHECK(scheme.rfind("http://", 0) == 0 || scheme == "https://");
        for (const char c : address)
            FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '"');
        std::string second;
        FUZZ_CHECK(QBOnline::ParseDownloadAddress(address, second) && second == address);
    } else {
        FUZZ_CHECK(address.empty());
    }
    return 0;
}
