// SHA-256 against the FIPS 180 examples, and against the system's sha256sum
// on random messages of every length around the padding's edges, fed in
// pieces of several sizes.
#include "filmcall/sha256.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace film::call {
namespace {

// A view without a copy: the string has to outlive the span.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// piece must be above 0, or the loop would not advance. The last piece may be shorter: 130 bytes
// by 7 are 18 full pieces and one of 4. An empty message reaches Finish without an Update.
std::string DigestOf(const std::string& message, std::size_t piece) {
  Sha256 sha;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    // The temporary from substr lives until the call has returned.
    sha.Update(Bytes(message.substr(at, piece)));
  }
  return HexDigest(sha.Finish());
}

struct Example {
  std::string message;
  std::string digest;
};

TEST(Sha256, FipsExamplesInPiecesOfEverySize) {
  // The third message has 56 bytes, so the padding's one byte and eight bytes of length no longer
  // fit in its 64-byte block and need another.
  const std::vector<Example> examples = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Example& example : examples) {
    // 64 is SHA-256's block size; 65 shifts the block edge within each following piece.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64},
                                    std::size_t{65}, std::size_t{100000}}) {
      // Spares the million-byte message a million one-byte updates.
      if (piece == 1 && example.message.size() > 1000) continue;
      EXPECT_EQ(DigestOf(example.message, piece), example.digest)
          << example.message.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, FinishStartsAnEmptyMessage) {
  Sha256 sha;
  sha.Update(Bytes("abc"));
  (void)sha.Finish();
  // The second Finish gives the digest of "", so nothing of "abc" is left behind.
  EXPECT_EQ(HexDigest(sha.Finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The digest sha256sum prints for `path`; "" when it cannot run.
std::string SystemDigest(const std::filesystem::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::array<char, 128> line{};
  std::string out;
  if (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) out = line.data();
  // A failed command counts as no digest, even if it printed something.
  if (::pclose(pipe) != 0) return "";
  return out.substr(0, 64);
}

TEST(Sha256, AgreesWithSha256sumOnRandomMessages) {
  if (::access("/usr/bin/sha256sum", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/sha256sum";
  std::string pattern = (std::filesystem::temp_directory_path() / "sha256-XXXXXX").string();
  // mkdtemp writes the final name over the X's in pattern, so folder is set only afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  // A fixed seed gives the same messages on every run.
  std::mt19937 random(20261224);
  std::vector<std::size_t> lengths;
  // Covers two whole blocks and the lengths 55, 56, 119 and 120, where the padding starts to need
  // a further block.
  for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  lengths.push_back(4096 * 3 + 17);
  lengths.push_back(1 << 20);
  for (const std::size_t length : lengths) {
    std::string message(length, '\0');
    for (char& c : message) c = static_cast<char>(random() & 0xFF);
    const std::filesystem::path file = folder / "message";
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // sha256sum reads it.
    std::ofstream(file, std::ios::binary) << message;
    const std::string expected = SystemDigest(file);
    ASSERT_EQ(expected.size(), 64U) << "sha256sum gave no digest";
    // Pieces of 7 straddle the block edges, while 4096 is 64 whole blocks.
    EXPECT_EQ(DigestOf(message, 7), expected) << length << " bytes";
    EXPECT_EQ(DigestOf(message, 4096), expected) << length << " bytes";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace film::call
