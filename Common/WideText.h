#pragma once
// Text files saved in UTF-16 or UTF-32 (by an editor, say) are read by turning them into UTF-8
// first. The byte-order mark tells the encoding; anything that cannot be decoded (a lone
// surrogate, a value beyond U+10FFFF, a last unit cut short) becomes U+FFFD, so every line of such
// a file survives instead of the whole text being lost to one bad unit.

#include <cstdint>
#include <string>

namespace tk {

/// Appends the UTF-8 form of code point `c` to `out`; a surrogate or a value beyond U+10FFFF is
/// written as U+FFFD.
void AppendCodePoint(std::string& out, std::uint32_t c);

/// The encodings told apart by a byte-order mark at the start of a file.
enum class WideEncoding { None, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

/// The wide encoding whose byte-order mark starts `bytes`, or None (UTF-8 and anything else).
WideEncoding DetectWideEncoding(const std::string& bytes);

/// `bytes` decoded from the encoding of its byte-order mark, without the mark, as UTF-8. Only
/// meaningful when DetectWideEncoding(bytes) is not None; otherwise `bytes` is returned unchanged.
std::string WideToUtf8(const std::string& bytes);

} // namespace tk
