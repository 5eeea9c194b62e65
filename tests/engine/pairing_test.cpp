// Pairing a file with its container: separate, embedded (with and without a
// tail), missing, renamed and damaged containers, each with its message.
#include "engine/pairing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/error.h"
#include "engine/little_endian.h"
#include "support/container_image.h"

namespace dulo {
namespace {

using test::ContainerImage;

// Takes the first vector by value and extends that copy, so the fixture's data and images stay
// unchanged for the next use.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds 6000 bytes of data and two container images made from them, one flagged separate and one
// embedded. Each test writes the combination it needs into its own temporary directory.
class PairingTest : public ::testing::Test {
 protected:
  PairingTest()
      : data_(test::patternVector(6000, 4)),
        separate_(data_, test::planSegments(6000, 4096, 512, 5), Container::kFlagSeparate,
                  "data.bin"),
        embedded_(data_, test::planSegments(6000, 4096, 512, 5), Container::kFlagEmbedded,
                  "data.bin") {}

  std::string path(const std::string& name) const { return dir_.file(name); }
  // Returns the full path, so that a test can write a file and pass it on in one expression.
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    test::writeFile(path(name), bytes);
    return path(name);
  }
  // Expects `call` to throw an exception of type E with text `message`.
  template <typename E, typename F>
  void expectThrows(F call, const std::string& message) {
    try {
      call();
      // Reached only when the call returned normally. The handler for E comes before the general
      // one, so a type derived from E passes too, and any other standard exception is reported
      // with its text.
      ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
      EXPECT_EQ(e.what(), message);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wrong exception type: " << e.what();
    }
  }

  test::TempDir dir_;
  // Must stay declared before the two images: members are initialised in this order, and both
  // images are built from the data.
  std::vector<uint8_t> data_;
  ContainerImage separate_;
  ContainerImage embedded_;
};

TEST_F(PairingTest, SeparateContainerBesideTheFile) {
  const std::string data = put("data.bin", data_);
  const std::string recovery = put("data.bin.recovery", separate_.bytes);
  // Naming either file of the pair has to lead to the same pairing.
  for (const std::string& input : {data, recovery}) {
    const Pairing p = resolvePairing(input);
    EXPECT_EQ(p.dataPath, data);
    EXPECT_EQ(p.containerPath, recovery);
    EXPECT_EQ(p.containerStart, 0u);
    EXPECT_EQ(p.containerEnd, separate_.bytes.size());
    EXPECT_EQ(p.bytesAfter, 0u);
    EXPECT_FALSE(p.embedded);
    EXPECT_EQ(p.container.fileSize, data_.size());
    EXPECT_TRUE(p.container.matchesName("data.bin"));
  }
}

TEST_F(PairingTest, SeparateContainerWithBytesAfterIsFoundBySearch) {
  put("data.bin", data_);
  put("data.bin.recovery", concat(separate_.bytes, std::vector<uint8_t>(100, 0x33)));
  const Pairing p = resolvePairing(path("data.bin"));
  EXPECT_EQ(p.containerStart, 0u);
  EXPECT_EQ(p.containerEnd, separate_.bytes.size());
  // The 100 extra bytes are reported and not counted as part of the container, whose end stays
  // where the image ends.
  EXPECT_EQ(p.bytesAfter, 100u);
}

TEST_F(PairingTest, EmbeddedContainerWithAndWithoutTail) {
  struct Case {
    size_t tail;
  };
  // 0: found at the end; 32: at the first candidate; 100: by the search.
  const Case kCases[] = {{0}, {32}, {100}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.tail);
    const std::string file =
        put("archive.enc", concat(concat(data_, embedded_.bytes), std::vector<uint8_t>(k.tail, 7)));
    const Pairing p = resolvePairing(file);
    EXPECT_TRUE(p.embedded);
    EXPECT_EQ(p.dataPath, file);
    EXPECT_EQ(p.containerPath, file);
    // The container starts right after the data, at 6000, whatever the tail is; only the count of
    // bytes after it changes. The file is called archive.enc although the image was made for
    // data.bin, so finding it does not depend on the name.
    EXPECT_EQ(p.containerStart, data_.size());
    EXPECT_EQ(p.containerEnd, data_.size() + embedded_.bytes.size());
    EXPECT_EQ(p.bytesAfter, k.tail);
  }
}

TEST_F(PairingTest, RefusalsOfPairingFor) {
  const std::string plain = put("data.bin", data_);
  const std::string separateInside = put("inside.enc", concat(data_, separate_.bytes));
  const std::string before = put("before.recovery", concat({1, 2, 3}, separate_.bytes));
  std::vector<uint8_t> crcDamaged = separate_.bytes;
  // The trail is the last 88 bytes, so this flips a bit in its fourth byte. The magic at the end
  // is intact: the file is still recognised as a container and refused for its crc.
  crcDamaged[crcDamaged.size() - 88 + 3] ^= 0x10;
  const std::string damaged = put("damaged.recovery", crcDamaged);
  std::vector<uint8_t> magicDamaged = separate_.bytes;
  // The last byte belongs to the magic. Without it the file does not count as a damaged container
  // but as no recovery file at all.
  magicDamaged.back() ^= 0x10;
  const std::string noMagic = put("nomagic.recovery", magicDamaged);
  // Keeps the last 151 bytes, which include the whole trail, yet are too few for a container.
  const std::string tiny = put("tiny.recovery", std::vector<uint8_t>(separate_.bytes.end() - 151,
                                                                      separate_.bytes.end()));

  struct Case {
    std::string container;
    bool embedded;
    const char* message;
  };
  // The same plain file gets a different message depending on whether embedded or separate
  // recovery data was asked for. The messages carry the bare file name, so the temporary directory
  // does not show in them.
  const Case kCases[] = {
      {plain, true, "no readable recovery data at the end of data.bin"},
      {plain, false, "not a recovery file: data.bin"},
      {separateInside, true, "the recovery data inside inside.enc is not an embedded container"},
      {before, false, "the recovery file has 3 B of unexpected data before the container"},
      {damaged, false, "recovery trailer damaged (crc)"},
      {noMagic, false, "not a recovery file: nomagic.recovery"},
      {tiny, false, "not a recovery file: tiny.recovery"},
  };
  for (const Case& k : kCases) {
    expectThrows<Error>([&] { pairingFor(plain, k.container, k.embedded); }, k.message);
  }
}

TEST_F(PairingTest, MissingAndRenamedContainers) {
  const std::string data = put("data.bin", data_);
  // Lies in the same directory as the data but is not picked up by itself, since only the name
  // data.bin.recovery is looked for.
  const std::string renamed = put("backup.rec", separate_.bytes);
  const std::string orphan = put("gone.txt.recovery", separate_.bytes);

  expectThrows<UsageError>(
      [&] { resolvePairing(data); },
      "No recovery data for data.bin: neither data.bin.recovery next to it nor recovery data "
      "embedded in it (an .enc archive carries embedded data only when it was encrypted with "
      "recovery data). Kept elsewhere or under another name? Name it with --recovery <file>.");
  expectThrows<UsageError>(
      [&] { containerOnly(data); },
      "No recovery data in or beside data.bin: neither data.bin.recovery nor an embedded "
      "container.");
  expectThrows<UsageError>([&] { resolvePairing(path("nothing")); },
                           "File not found: " + path("nothing"));
  expectThrows<UsageError>([&] { containerOnly(path("nothing")); },
                           "File not found: " + path("nothing"));
  // The data path comes from the container's file name without .recovery, and not from the name
  // data.bin that the image was made with.
  expectThrows<UsageError>([&] { resolvePairing(orphan); }, "File not found: " + path("gone.txt"));
  expectThrows<UsageError>([&] { resolvePairing(data, path("nothing")); },
                           "Recovery file not found: " + path("nothing"));
  expectThrows<UsageError>([&] { resolvePairing(path("nothing"), renamed); },
                           "File not found: " + path("nothing"));
  // The second spelling leads to the same file by a different text, so comparing the two paths as
  // strings would not be enough.
  for (const std::string& same : {data, dir_.path() + "/./data.bin"}) {
    expectThrows<UsageError>(
        [&] { resolvePairing(data, same); },
        "--recovery names the file itself. Recovery data embedded in a file is found without it.");
  }

  // A container kept under another name is found when named, and by
  // containerOnly as a file that is itself a container.
  const Pairing named = resolvePairing(data, renamed);
  EXPECT_EQ(named.containerPath, renamed);
  EXPECT_FALSE(named.embedded);
  const Pairing itself = containerOnly(renamed);
  // The name backup.rec has no .recovery to take off, so the container stands in as its own data
  // path.
  EXPECT_EQ(itself.dataPath, renamed);
  EXPECT_EQ(itself.containerPath, renamed);
  EXPECT_FALSE(itself.embedded);
  // The data file is not needed to read a container alone.
  const Pairing alone = containerOnly(orphan);
  EXPECT_EQ(alone.dataPath, path("gone.txt"));
  EXPECT_EQ(alone.containerPath, orphan);
}

TEST_F(PairingTest, DamagedSidecarIsReportedNotIgnored) {
  put("data.bin", data_);
  std::vector<uint8_t> bytes = separate_.bytes;
  // Damages the index and leaves the trail whole. The container is recognised, so the user must
  // hear that it is damaged and not that there is no recovery data.
  bytes[separate_.tableOffset + 5] ^= 1;
  put("data.bin.recovery", bytes);
  expectThrows<Error>([&] { resolvePairing(path("data.bin")); }, "recovery index damaged (hash)");
}

// A trail that passes its own CRC and points at the head at offset 0, with
// an index that runs up to it: a parse reads and hashes everything before it
// and then fails the hash.
void appendDecoyTrail(std::vector<uint8_t>& file) {
  // The offset where the file will end once the 88 bytes are on it, so it has to be worked out
  // before the insert.
  const uint64_t end = file.size() + 88;
  uint8_t trail[88];
  const uint8_t zeros[32] = {};
  Container::encodeTrail(trail, 64, 112, end, 2, 1, Container::kFlagSeparate, zeros);
  file.insert(file.end(), trail, trail + 88);
}

TEST_F(PairingTest, SearchGoesOnPastFailedParses) {
  std::vector<uint8_t> file = separate_.bytes;
  for (int i = 0; i < 3; ++i) appendDecoyTrail(file);
  // With 8 bytes after the last decoy, the file does not end in a trail and the search has to run.
  file.resize(file.size() + 8, 0x55);
  const std::string recovery = put("decoys.recovery", file);
  // The data file was never written in this test: pairing with a named container does not need it.
  const Pairing p = pairingFor(path("data.bin"), recovery, false);
  EXPECT_EQ(p.containerEnd, separate_.bytes.size());
  // The three decoys and the bytes after them all count as following the real container: 3 * 88 +
  // 8 = 272.
  EXPECT_EQ(p.bytesAfter, 3 * 88 + 8u);
}

// Without a bound, each of the ~12,000 decoys would cost a read and a hash of
// about 4 MiB; the search gives up long before that.
TEST_F(PairingTest, SearchWorkIsBounded) {
  std::vector<uint8_t> file(4 << 20, 0);
  uint8_t hash[16] = {};
  // Gives the decoys a head at offset 0 to point at, so that each gets as far as the costly read
  // and hash.
  Container::encodeHead(file.data(), Container::kFlagSeparate, 5, 1, 1, 1, hash);
  while (file.size() < (5 << 20)) appendDecoyTrail(file);
  file.resize(file.size() + 8, 0x55);
  const std::string decoys = put("decoys.bin", file);
  // The 1 MiB of trails holds 11,916 decoys, which at 4 MiB each would mean hashing more than 46
  // GiB. Giving up ends in the same message as finding nothing.
  expectThrows<Error>([&] { pairingFor(decoys, decoys, false); }, "not a recovery file: decoys.bin");

  // The opposite load: 1 MiB / 8 = 131,072 copies of the magic with no trail around them, so there
  // are matches all over but nothing to parse.
  std::vector<uint8_t> magic;
  while (magic.size() < (1 << 20))
    magic.insert(magic.end(), Container::kMagic, Container::kMagic + 8);
  magic.resize(magic.size() + 3, 0);  // no candidate end carries the magic
  const std::string full = put("magic.bin", magic);
  expectThrows<Error>([&] { pairingFor(full, full, true); },
                      "no readable recovery data at the end of magic.bin");
}

}  // namespace
}  // namespace dulo
