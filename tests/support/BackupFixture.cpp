/*
 * Writes a small backup into a company folder for tests: one company-info file, numbered customer
 * page files and PDF attachments, all named by company and stamp. Each file is registered with a
 * ManifestWriter as it is written. The fixture's state then decides whether the writer's manifest
 * is written, left out, or replaced by truncated JSON under the same name.
 */
#include "support/BackupFixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "verify/ManifestWriter.h"
#include "verify/Sha256.h"

namespace fs = std::filesystem;

namespace tk::test {

namespace {

// Creates the parent folders first, so callers may pass paths below folders that do not exist yet;
// a failed write throws with the path.
void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

void WriteFixtureBackup(const std::string& folder, const std::string& co, const FixtureBackup& b)
{
    using State = FixtureBackup::State;
    verify::Manifest header;
    header.program = "Tallykeep 1.9";
    header.companyName = co;
    header.realmId = "9130350000000001";
    header.stamp = b.stamp;
    header.started = "2026-01-01T00:00:00Z";
    header.forms = {"json"};
    if (!b.base.empty()) {
        header.kind = verify::Manifest::kChanges;
        header.base = b.base;
    }
    verify::ManifestWriter writer(folder, co, header);

    const std::string info = co + "-CompanyInfo-" + b.stamp + ".json";
    Write(fs::path(folder) / info, R"({"CompanyInfo":{"CompanyName":")" + b.stamp + R"("},"time":"t"})");
    writer.AddFile(info, "CompanyInfo", 1);
    writer.SetSaved("CompanyInfo", 1, 1);
    writer.SetNotCounted("CompanyInfo");
    for (int page = 1; page <= b.pages; ++page) {
        const std::string name = co + "-Customer-" + b.stamp + "-" + std::to_string(page) + ".json";
        // Each page holds two customers, the page number as Id and a fixed second one. So with the
        // default two pages, the totals below come to 2 files and 4 records.
        Write(fs::path(folder) / name, R"({"QueryResponse":{"Customer":[{"Id":")" + std::to_string(page) +
                                           R"("},{"Id":"x"}],"maxResults":2},"time":")" + b.stamp + R"("})");
        writer.AddFile(name, "Customer", 2);
    }
    writer.SetSaved("Customer", b.pages, 2 * b.pages);
    writer.SetServiceCount("Customer", 2 * b.pages);
    for (int i = 1; i <= b.attachments; ++i) {
        const std::string name =
            co + "-Attachments-" + b.stamp + "/" + std::to_string(i) + "-receipt " + b.stamp + ".pdf";
        const std::string bytes =
            "%PDF-1.4\nattachment " + std::to_string(i) + " of " + b.stamp + "\n%%EOF\n";
        Write(fs::path(folder) / name, bytes);
        verify::ManifestFile hashed;
        std::string error;
        // The attachment is hashed from the bytes on disk, so the size and SHA-256 in the manifest
        // match the file exactly.
        if (!verify::HashFile((fs::path(folder) / name).string(), hashed.sha256, hashed.size, error))
            throw std::runtime_error(error);
        writer.AddAttachment({std::to_string(i), name, hashed.size, hashed.sha256, "application/pdf"}, true);
    }
    if (b.state == State::Incomplete)
        writer.AddReason("stopped by the user");
    std::string error;
    // NoManifest writes nothing beyond the data files, and DamagedManifest puts text that breaks
    // off mid-object where the manifest belongs. Complete and Incomplete both write the real
    // manifest, the latter carrying the reason added above.
    switch (b.state) {
    case State::NoManifest:
        break;
    case State::DamagedManifest:
        Write(fs::path(folder) / writer.FileName(), "{\"formatVersion\": 1, \"program\"");
        break;
    default:
        if (!writer.Write("2026-01-01T00:01:00Z", error))
            throw std::runtime_error(error);
    }
}

} // namespace tk::test
