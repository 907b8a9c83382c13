// The manifest reader on arbitrary bytes:
//  - a refused manifest comes with a reason and leaves the result alone;
//  - an accepted one holds only safe relative paths and well-formed hashes, is a full backup or a
//    change backup of an earlier time stamp, and written out again it reads back to the same text
//    (the reader keeps everything the writer writes).

#include "FuzzSupport.h"
#include "verify/BackupNames.h"
#include "verify/Manifest.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tk::verify::Manifest;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Manifest m;
    m.program = "untouched";
    std::string error;
    if (!tk::verify::ReadManifest(text, m, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(m.program == "untouched");
        return 0;
    }
    FUZZ_CHECK(m.formatVersion >= 1 && m.formatVersion <= Manifest::kFormatVersion);
    for (const auto& f : m.files) {
        FUZZ_CHECK(tk::verify::IsSafeRelativePath(f.path));
        FUZZ_CHECK(f.sha256.size() == 64);
    }
    for (const auto& a : m.attachments)
        FUZZ_CHECK(a.file.empty() || tk::verify::IsSafeRelativePath(a.file));
    FUZZ_CHECK(!m.complete || m.reasons.empty());
    if (m.kind == Manifest::kChanges)
        FUZZ_CHECK(tk::verify::IsBackupStamp(m.base) && m.base < m.stamp);
    else
        FUZZ_CHECK(m.kind == Manifest::kFull && m.base.empty());

    const std::string written = tk::verify::ManifestToText(m);
    Manifest again;
    FUZZ_CHECK(tk::verify::ReadManifest(written, again, error));
    FUZZ_CHECK(tk::verify::ManifestToText(again) == written);
    return 0;
}
