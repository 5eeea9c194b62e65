/*
 * Checks SHA-256 against references that do not depend on each other: published digests, the
 * sha256sum tool, and the portable block routine beside the hardware one. The helpers reduce a
 * message to hex through the one-shot digest, and the piecewise tests feed the same bytes through
 * update and finish and expect the same text. Random input comes from fixed seeds, so a failing
 * case can be repeated.
 */
#include "engine/checksum/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace {

std::string hexOf(const unsigned char digest[32]) {
  char text[65];
  dulo::toHex(digest, text);
  return text;
}

std::string digestHex(const std::string& message) {
  unsigned char d[32];
  dulo::Sha256::digest(message.data(), message.size(), d);
  return hexOf(d);
}

// Takes one 64-bit draw per byte and keeps its low 8 bits, so the same n and seed give the same
// bytes again.
std::string randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Digests published with FIPS 180-4 (examples of the Secure Hash Standard).
struct Vector {
  const char* label;
  std::string message;
  const char* hex;
};

// The reset test takes "abc" by its index 1, so new entries belong after it.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Vectors, PublishedExamplesWholeAndInPieces) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(digestHex(v.message), v.hex) << v.label;
    dulo::Sha256 h;
    // The empty message skips this loop, so finish runs with no update before it. For the long
    // one, 1000 = 15 * 64 + 40 leaves a partly filled block between calls.
    for (std::size_t at = 0; at < v.message.size(); at += 1000)
      h.update(v.message.data() + at, std::min<std::size_t>(1000, v.message.size() - at));
    unsigned char d[32];
    h.finish(d);
    EXPECT_EQ(hexOf(d), v.hex) << v.label << " in pieces";
  }
}

TEST(Sha256Vectors, EveryPieceSizeGivesTheWholeDigest) {
  const std::string message = randomBytes(517, 7);
  const std::string whole = digestHex(message);
  // Sizes 1 to 130 fall below, on and just past one and two 64-byte blocks.
  for (std::size_t piece = 1; piece <= 130; ++piece) {
    dulo::Sha256 h;
    h.update(message.data(), 0);
    for (std::size_t at = 0; at < message.size(); at += piece)
      h.update(message.data() + at, std::min(piece, message.size() - at));
    unsigned char d[32];
    h.finish(d);
    ASSERT_EQ(hexOf(d), whole) << "pieces of " << piece;
    // The count must hold message bytes only, even after finish has padded the last block.
    EXPECT_EQ(h.length, message.size());
  }
}

TEST(Sha256Vectors, ResetMakesTheStateReusable) {
  dulo::Sha256 h;
  h.update("garbage", 7);
  unsigned char d[32];
  h.finish(d);
  h.reset();
  h.update("abc", 3);
  h.finish(d);
  EXPECT_EQ(hexOf(d), kVectors[1].hex);
}

// Random data, lengths around the padding boundaries (where the length field
// moves into a second final block) and beyond, against coreutils' sha256sum.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST, Sha256Random, MatchesSha256sum, "sha256sum, the reference, is a Linux tool")
#else
TEST(Sha256Random, MatchesSha256sum) {
  // With 55 bytes, the 0x80 byte and the 8-byte length just fill 64; 56 bytes need another block.
  // 119 and 120 repeat this one block later.
  const std::size_t kLengths[] = {1,   54,  55,  56,  57,   63,   64,     65,          119,
                                  120, 127, 128, 129, 1000, 4097, 100000, 1048576 + 17};
  dulo::test::TempDir temp;
  const std::string& dir = temp.path();
  std::map<std::string, std::string> expected;  // file -> our digest
  std::string command = "cd " + dir + " && sha256sum";
  for (std::size_t n : kLengths) {
    const std::string name = "len" + std::to_string(n);
    const std::string data = randomBytes(n, n);
    dulo::test::writeFile(dir + "/" + name, data);
    expected[name] = digestHex(data);
    command += " " + name;
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, std::string> theirs;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string l(line);
    // A line is 64 digits, two separator characters, the name and a newline. For "len1" that is 71
    // characters, so the name is the 71 - 67 = 4 characters from 66.
    if (l.size() > 67 && l.back() == '\n') theirs[l.substr(66, l.size() - 67)] = l.substr(0, 64);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(theirs, expected);
}
#endif

TEST(Sha256BlockRoutines, ShaExtensionMatchesPortableRoutine) {
  const auto hardware = dulo::detail::hardwareSha256();
  if (!hardware) GTEST_SKIP() << "this processor has no SHA extension";
  EXPECT_STREQ(hardware->name, "sha-ni");
  std::mt19937 random(11);
  for (std::size_t blocks = 1; blocks <= 40; ++blocks) {
    std::uint32_t a[8], b[8];
    // Both routines start from the same random state, so agreement is not limited to the standard
    // initial value.
    for (int i = 0; i < 8; ++i) a[i] = b[i] = static_cast<std::uint32_t>(random());
    const std::string data = randomBytes(64 * blocks, blocks);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    dulo::detail::sha256BlocksScalar(a, p, blocks);
    hardware->fn(b, p, blocks);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << blocks << " blocks";
  }
}

TEST(Sha256Hex, LowerCaseDigitsAndTerminator) {
  unsigned char digest[32];
  // Runs from 0x07 to 31 * 8 + 7 = 0xff, covering a leading zero and letter digits.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i * 8 + 7);
  // 64 digits, the terminator at 64, and one guard byte at 65 that must stay 'x'.
  char text[66];
  std::memset(text, 'x', sizeof text);
  dulo::toHex(digest, text);
  EXPECT_STREQ(text, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  EXPECT_EQ(text[65], 'x');
}

}  // namespace
