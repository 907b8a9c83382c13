/*
 * Tests Sha256 by feeding known inputs in two ways, whole and in seven-byte pieces, and comparing
 * the hex digests with fixed answers. It then checks that HashFile on a written file gives the
 * same digest and byte count as hashing the same bytes in memory. Once the file is removed,
 * HashFile must fail and give an error message.
 */
#include "verify/Sha256.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

// Known answers (FIPS 180-2 examples), whole and fed in uneven pieces, and a file's hash equal to
// the incremental one.
TEST(Sha256Test, KnownAnswersWholeAndInPieces)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [text, expected] : cases) {
        tk::verify::Sha256 whole;
        whole.Update(text.data(), text.size());
        EXPECT_EQ(whole.HexDigest(), expected) << text;

        tk::verify::Sha256 pieces;
        // The pieces are at most 7 bytes, and the last one takes whatever is left. "abc" becomes a
        // single 3-byte piece, and the empty string makes no Update call at all, so HexDigest
        // alone must give the empty digest.
        for (std::size_t i = 0; i < text.size(); i += 7)
            pieces.Update(text.data() + i, std::min<std::size_t>(7, text.size() - i));
        EXPECT_EQ(pieces.HexDigest(), expected) << text;
    }
}

TEST(Sha256Test, FileHashEqualsTheBytesHash)
{
    std::string bytes;
    // This makes a little over three MiB of varying bytes, ending on an odd size.
    for (int i = 0; i < (3 << 20) + 17; ++i)
        bytes.push_back(static_cast<char>(i * 31 + (i >> 8)));
    const std::string path = ::testing::TempDir() + "/sha256-test.bin";
    std::ofstream(path, std::ios::binary) << bytes;

    tk::verify::Sha256 expected;
    expected.Update(bytes.data(), bytes.size());
    std::string hash, error;
    std::uint64_t size = 0;
    ASSERT_TRUE(tk::verify::HashFile(path, hash, size, error)) << error;
    EXPECT_EQ(hash, expected.HexDigest());
    EXPECT_EQ(size, bytes.size());
    std::remove(path.c_str());

    // The same call on the removed path must return false and fill error.
    EXPECT_FALSE(tk::verify::HashFile(path, hash, size, error));
    EXPECT_FALSE(error.empty());
}
