#pragma once
// Set-up shared by the fuzz targets: a private temporary HOME (so the per-user folders of the code
// under test land there), local time fixed to UTC, wxWidgets' base library initialised with the
// application's names, and the wx log silenced (the code under test reports every bad input there,
// which would only slow the run down). A failed wxWidgets assertion aborts the run.
//
// Every target calls tk::fuzz::Init() from LLVMFuzzerInitialize.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tk::fuzz {

void Init(int* argc, char*** argv);

/// The temporary home of this process.
const std::string& Home();

/// Writes `bytes` to `path` (replacing it). Aborts on failure: a fuzz run that cannot write its
/// input tests nothing.
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);
/// The whole file, or an empty text if it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

} // namespace tk::fuzz

/// Fails the run with a message when `cond` is false: libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #cond, __FILE__, __LINE__);             \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
