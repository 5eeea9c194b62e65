// Creating containers: the layout and sizes of every segment shape (with a
// stand-in codec and the real one), identical output on any thread count, the
// refusals made before anything is opened, the permissions of a new
// container, and failures of every kind (through the stand-in, which can be
// made to fail), after which no temporary file is left and an older container
// is untouched. What the real codec's recovery blocks hold is checked in
// create_codec_test.cpp.
#include "engine/ops/create.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/container/pairing.h"
#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/little_endian.h"
#include "engine/io/safe_replace.h"
#include "engine/ops/codec_adapter.h"
#include "engine/ops/verify.h"
#include "support/container_image.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/windows_skip.h"

namespace dulo {
namespace {

using test::errorOf;
using test::TempDir;

// A deterministic stand-in for the codec: recovery block `id` mixes the
// segment's bytes with the id, so a block from the wrong segment or place
// shows. It can be told to fail.
struct FakeCodec {
  std::atomic<int> begun{0};
  int failAtBegin = -1;          // throw at this begin() call (0 = first)
  bool outOfMemory = false;      // and throw the codec's out-of-memory failure
  int cancelAtBegin = -1;        // set the cancel flag in this begin() call
  uint32_t shortBlockId = 0;     // when not 0: this id comes out one byte short
  std::function<void(int call)> onBegin;  // runs first in every begin() call
};

class FakeEncoder : public detail::SegmentEncoder {
 public:
  explicit FakeEncoder(FakeCodec& codec) : codec_(codec) {}
  void begin(const uint8_t* segment, uint64_t length, uint32_t blockSize, uint8_t* descriptor,
             RangeCrew&) override {
    const int call = codec_.begun++;
    if (codec_.onBegin) codec_.onBegin(call);
    if (call == codec_.failAtBegin && codec_.outOfMemory) {
      throw OutOfMemory("out of memory in the Tessera encoder", "reduce --threads or --segment");
    }
    if (call == codec_.failAtBegin) throw Error("codec broke");
    if (call == codec_.cancelAtBegin) Cancel::flag().store(true);
    segment_ = segment;
    length_ = length;
    blockSize_ = blockSize;
    test::fakeDescriptor(descriptor, length, blockSize);
  }
  uint32_t encode(uint32_t id, uint8_t* out, uint32_t capacity) override {
    EXPECT_EQ(capacity, blockSize_);
    for (uint32_t j = 0; j < blockSize_; ++j) {
      out[j] = static_cast<uint8_t>(segment_[(uint64_t{id} * 7919 + j) % length_] ^ id);
    }
    return id == codec_.shortBlockId ? blockSize_ - 1 : blockSize_;
  }
  void end() noexcept override { segment_ = nullptr; }

 private:
  FakeCodec& codec_;
  const uint8_t* segment_ = nullptr;
  uint64_t length_ = 0;
  uint32_t blockSize_ = 0;
};

// The stand-in that also chooses codes: each shape it is asked about is noted
// and, unless told to find none, gets a descriptor of its own whose attempt
// byte counts the questions, which begin() then writes.
class ChoosingEncoder : public FakeEncoder {
 public:
  ChoosingEncoder(FakeCodec& codec, std::vector<std::string>& asked, bool findsNone)
      : FakeEncoder(codec), asked_(asked), findsNone_(findsNone) {}
  CodeChoice chooseCode(uint64_t length, uint32_t blockSize, uint32_t recoveryBlocks,
                        uint32_t losses, uint8_t* descriptor) override {
    asked_.push_back(std::to_string(length) + " in " + std::to_string(blockSize) + ", R " +
                     std::to_string(recoveryBlocks) + ", losses " + std::to_string(losses));
    if (findsNone_) return CodeChoice::None;
    test::fakeDescriptor(descriptor, length, blockSize);
    descriptor[28] = static_cast<uint8_t>(asked_.size());
    return CodeChoice::Chosen;
  }
  void useCode(const uint8_t* descriptor) override { code_ = descriptor; }
  void begin(const uint8_t* segment, uint64_t length, uint32_t blockSize, uint8_t* descriptor,
             RangeCrew& crew) override {
    FakeEncoder::begin(segment, length, blockSize, descriptor, crew);
    if (code_ != nullptr) std::copy(code_, code_ + 32, descriptor);
  }

 private:
  std::vector<std::string>& asked_;
  bool findsNone_;
  const uint8_t* code_ = nullptr;
};

class CreateTest : public ::testing::Test {
 protected:
  ~CreateTest() override { Cancel::flag().store(false); }

  CreateResult create(const std::string& input, const std::string& output, const Params& params,
                      uint32_t threads = 2, const ProgressFn& progress = {},
                      bool realCodec = false) {
    if (realCodec) {
      return createRecovery(input, output, fs::baseName(input), params, threads, progress,
                            Container::kFlagSeparate);
    }
    return detail::createRecoveryWith([this] { return std::make_unique<FakeEncoder>(codec_); },
                                      input, output, fs::baseName(input), params, threads, progress,
                                      Container::kFlagSeparate);
  }

  std::string put(const std::string& name, const std::string& bytes) {
    test::writeFile(dir_.file(name), bytes);
    return dir_.file(name);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  FakeCodec codec_;
};

// The container length the layout implies: head, recovery blocks, table,
// index, trail.
uint64_t impliedLength(const std::vector<test::SegmentPlan>& plan) {
  uint64_t length = 64 + 88;
  for (const auto& s : plan) {
    const uint64_t k = (s.length + s.blockSize - 1) / s.blockSize;
    length += uint64_t{s.recoveryBlocks} * s.blockSize + 48 + 4 * (k + s.recoveryBlocks);
  }
  return length;
}

struct ShapeCase {
  const char* name;
  uint64_t size;
  Params params;  // level 0: Params::choose at level 5 with a 256 MiB cap
  uint64_t expectedLength;  // 0: as the plan implies
};

const ShapeCase kShapes[] = {
    {"two bytes", 2, {}, 223},
    {"one byte short of a block", 3 * 4096 - 1, {5, 4096, 65536}, 0},
    {"one byte past a block", 3 * 4096 + 1, {5, 4096, 65536}, 0},
    {"several segments, short last", 4 * 16384 + 9000, {10, 1024, 16384}, 0},
    {"last segment of one byte", 3 * 8192 + 1, {5, 512, 8192}, 0},
    {"last segment under two blocks", 2 * 8192 + 700, {50, 512, 8192}, 0},
    {"last segment of exactly two blocks", 8192 + 1024, {1, 512, 8192}, 0},
    {"small file, automatic", 8191, {}, 0},
    {"one MiB at level 5", 1048576, {}, 62724},
};

TEST_F(CreateTest, LayoutSizesAndEveryBlockIntact) {
  for (const bool realCodec : {false, true}) {
    for (const ShapeCase& c : kShapes) {
      SCOPED_TRACE(std::string(c.name) + (realCodec ? ", real codec" : ", stand-in codec"));
      const Params params = c.params.level != 0
                                ? c.params
                                : Params::choose(c.size, 5, uint64_t{256} << 20, 0);
      const std::string bytes = test::patternBytes(c.size, 11);
      const std::string input = put("data.bin", bytes);
      const std::string output = dir_.file("data.bin.recovery");
      const auto plan = test::planSegments(c.size, params.segmentSize, params.blockSize,
                                           params.level);
      const uint64_t expected = c.expectedLength != 0 ? c.expectedLength : impliedLength(plan);
      for (uint32_t threads : {1u, 4u}) {
        const CreateResult r = create(input, output, params, threads, {}, realCodec);
        EXPECT_EQ(r.fileSize, c.size);
        EXPECT_EQ(r.segments, plan.size());
        EXPECT_EQ(r.containerBytes, expected);
        EXPECT_EQ(fs::fileSize(output), expected);

        const Pairing p = pairingFor(input, output, false);
        const Container& k = p.container;
        ASSERT_EQ(k.segments.size(), plan.size());
        uint64_t recovery = 0;
        for (size_t s = 0; s < plan.size(); ++s) {
          const Segment& seg = k.segments[s];
          EXPECT_EQ(seg.offset, plan[s].offset);
          EXPECT_EQ(seg.length, plan[s].length);
          EXPECT_EQ(seg.blockSize, plan[s].blockSize);
          EXPECT_EQ(seg.recoveryBlocks, plan[s].recoveryBlocks);
          recovery += uint64_t{seg.recoveryBlocks} * seg.blockSize;
          // Data-block CRCs against zlib's.
          for (uint32_t j = 0; j < seg.dataBlocks; ++j) {
            const uint64_t at = seg.offset + uint64_t{j} * seg.blockSize;
            const uInt len = seg.dataBlockLength(j);
            EXPECT_EQ(k.crcs[seg.firstCrc + j],
                      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at), len));
          }
        }
        EXPECT_EQ(r.recoveryBytes, recovery);
        EXPECT_EQ(k.fileSize, c.size);
        EXPECT_EQ(k.level, params.level);
        EXPECT_EQ(k.blockSize, params.blockSize);
        EXPECT_EQ(k.segmentSize, params.segmentSize);
        EXPECT_EQ(k.flags, Container::kFlagSeparate);
        EXPECT_EQ(k.profileId, wh::currentProfileId());
        EXPECT_TRUE(k.matchesName("data.bin"));

        const Report report = verifyRecovery(p, Alignment::identity(c.size), threads, {});
        EXPECT_EQ(report.affectedSegments, 0u);
        EXPECT_EQ(report.damagedBlocks, 0u);
        EXPECT_EQ(report.unusableRecovery, 0u);
      }
      EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "data.bin.recovery"}));
    }
  }
}

// Each segment shape of at most 16 data blocks is asked once, before any
// read, for a code that survives R - 2 losses (R for two blocks), and every
// segment of that shape is made with the answer; larger shapes keep the
// default code unasked.
TEST_F(CreateTest, SmallSegmentShapesGetTheirChosenCode) {
  struct Case {
    const char* name;
    uint64_t size;
    Params params;
    std::vector<std::string> asked;  // last shape first
    std::vector<int> attempts;       // per segment: the attempt byte written, -1: default code
  };
  const Case kCases[] = {
      {"full segments of 16 blocks, last of 9",
       4 * 16384 + 9000,
       {10, 1024, 16384},
       {"9000 in 1024, R 3, losses 1", "16384 in 1024, R 4, losses 2"},
       {2, 2, 2, 2, 1}},
      {"last segment of two blocks at level 50",
       2 * 8192 + 700,
       {50, 512, 8192},
       {"700 in 350, R 3, losses 3", "8192 in 512, R 10, losses 8"},
       {2, 2, 1}},
      {"all segments alike",
       3 * 8192,
       {20, 1024, 8192},
       {"8192 in 1024, R 4, losses 2"},
       {1, 1, 1}},
      {"segments of 17 blocks", 2 * 17 * 512, {5, 512, 17 * 512}, {}, {-1, -1}},
      {"a small file", 5000, {}, {"5000 in 2500, R 3, losses 3"}, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Params params =
        c.params.level != 0 ? c.params : Params::choose(c.size, 5, uint64_t{256} << 20, 0);
    const std::string input = put("data.bin", test::patternBytes(c.size, 4));
    const std::string output = dir_.file("data.bin.recovery");
    for (const uint32_t threads : {1u, 3u}) {
      std::vector<std::string> asked;
      detail::createRecoveryWith(
          [&] { return std::make_unique<ChoosingEncoder>(codec_, asked, false); }, input, output,
          "data.bin", params, threads, {}, Container::kFlagSeparate);
      EXPECT_EQ(asked, c.asked);
      const Pairing p = pairingFor(input, output, false);
      ASSERT_EQ(p.container.segments.size(), c.attempts.size());
      for (size_t s = 0; s < c.attempts.size(); ++s) {
        EXPECT_EQ(p.container.segments[s].descriptor[28], c.attempts[s] < 0 ? 0 : c.attempts[s])
            << "segment " << s;
      }
    }
  }
}

TEST_F(CreateTest, NoCodeForASmallSegmentIsRefusedBeforeAnythingIsWritten) {
  const std::string input = put("data.bin", test::patternBytes(7, 4));
  const std::string output = dir_.file("data.bin.recovery");
  std::vector<std::string> asked;
  const std::string message = errorOf([&] {
    detail::createRecoveryWith(
        [&] { return std::make_unique<ChoosingEncoder>(codec_, asked, true); }, input, output,
        "data.bin", Params::choose(7, 5, uint64_t{256} << 20, 0), 2, {}, Container::kFlagSeparate);
  });
  EXPECT_EQ(message,
            "segment 0: no code for 2 blocks of 4 bytes survives the loss of any 3 of its blocks "
            "(choose another --block)");
  EXPECT_EQ(names(), (std::vector<std::string>{"data.bin"}));
  EXPECT_EQ(codec_.begun, 0);
}

TEST_F(CreateTest, AnyThreadCountWritesTheSameBytes) {
  const std::string input = put("data.bin", test::patternBytes(200000, 2));
  const Params params{7, 1024, 16384};
  create(input, dir_.file("one"), params, 1);
  for (uint32_t threads : {2u, 3u, 13u}) {
    create(input, dir_.file("many"), params, threads);
    EXPECT_EQ(test::readFile(dir_.file("many")), test::readFile(dir_.file("one"))) << threads;
  }
}

TEST_F(CreateTest, ReportsProgressOverTheFileSize) {
  const std::string input = put("data.bin", test::patternBytes(100000, 3));
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  create(input, dir_.file("out"), {5, 512, 8192}, 3,
         [&](const char* label, uint64_t done, uint64_t total) {
           EXPECT_STREQ(label, "Creating recovery data");
           seen.emplace_back(done, total);
         });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(uint64_t{100000}, uint64_t{100000}));
}

void makeSparse(const std::string& path, uint64_t size) {
  test::writeFile(path, "");
  std::filesystem::resize_file(path, size);
}

// Requests refused before any file is opened or made.
TEST_F(CreateTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    uint64_t size;  // sparse input of this many bytes
    Params params;
    const char* input;
    const char* output;  // in the test directory; "" for the input itself
    std::string message;  // {dir}/: the case's directory
  };
  const Case kCases[] = {
      {"one byte", 1, {5, 1, 2}, "in", "out",
       "nothing to protect: recovery data needs a file of at least 2 bytes"},
      {"level 0", 100, {0, 10, 40}, "in", "out", "level 0 out of range"},
      {"level 51", 100, {51, 10, 40}, "in", "out", "level 51 out of range"},
      {"block 0", 100, {5, 0, 40}, "in", "out",
       "invalid segment layout: blocks of 0 bytes in segments of 40 bytes"},
      {"segment 0", 100, {5, 10, 0}, "in", "out",
       "invalid segment layout: blocks of 10 bytes in segments of 0 bytes"},
      {"too many segments", (uint64_t{1} << 32) + 1, {5, 1, 2}, "in", "out",
       "too many segments"},
      {"segment too large", 100, {5, 4096, 2147483584}, "in", "out", "segment size too large"},
      {"segment of one block", 10000, {5, 4096, 4096}, "in", "out",
       "segment 0 would have 1 blocks; a container takes 2 to 64000 per segment"},
      {"segment of 64001 blocks", 200000, {5, 1, 64001}, "in", "out",
       "segment 0 would have 64001 blocks; a container takes 2 to 64000 per segment"},
      {"index too large", uint64_t{1} << 30, {5, 1, 2}, "in", "out",
       "the CRC-32 index would take 10737418240 bytes, more than the 2147483647 a container "
       "can hold (use a larger --segment or --block)"},
      {"temporary file is the input", 100, {5, 10, 40}, "x.tmp", "x",
       "the temporary file {dir}/x.tmp is the file to protect"},
      {"container is the input", 100, {5, 10, 40}, "in", "",
       "the recovery file {dir}/in is the file to protect"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.file(c.input);
    makeSparse(input, c.size);
    const std::string output = *c.output ? dir.file(c.output) : input;
    const std::string message = errorOf([&] {
      detail::createRecoveryWith([this] { return std::make_unique<FakeEncoder>(codec_); },
                                 input, output, "in", c.params, 2, {}, 2);
    });
    std::string expected = c.message;
    if (const size_t at = expected.find("{dir}/"); at != std::string::npos) {
      expected.replace(at, 6, dir.file(""));  // with the system's separator
    }
    EXPECT_EQ(message, expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(fs::fileSize(input), c.size);
  }
  EXPECT_EQ(codec_.begun, 0);
}

// A container reveals its file's contents: group and others may read it only
// where they may read the file; the owner always keeps read and write.
#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, CreateTest, PermissionsFollowTheProtectedFile,
                  "POSIX permission bits and umask")
#else
TEST_F(CreateTest, PermissionsFollowTheProtectedFile) {
  struct Case {
    mode_t file;
    mode_t umask;
    mode_t container;
  };
  const Case kCases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0666, 027, 0640}, {0755, 022, 0644},
      {0444, 022, 0644}, {0400, 022, 0600}, {0604, 0, 0604},   {0664, 0, 0644},
  };
  const std::string input = put("data.bin", test::patternBytes(5000, 1));
  const std::string output = dir_.file("data.bin.recovery");
  for (const Case& c : kCases) {
    ASSERT_EQ(::chmod(input.c_str(), c.file), 0);
    const mode_t saved = ::umask(c.umask);
    create(input, output, {5, 512, 4096});
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.container) << std::oct << c.file << " " << c.umask;
    ::unlink(output.c_str());
  }
}
#endif

#ifdef _WIN32
DULO_WINDOWS_SKIP(TEST_F, CreateTest, LeftoverTemporaryFileIsReplacedNotFollowed,
                  "POSIX permission bits and symbolic links")
#else
TEST_F(CreateTest, LeftoverTemporaryFileIsReplacedNotFollowed) {
  const std::string input = put("data.bin", test::patternBytes(5000, 1));
  ASSERT_EQ(::chmod(input.c_str(), 0600), 0);
  const std::string output = dir_.file("data.bin.recovery");
  const std::string victim = put("victim", "keep me");
  // A stale temporary file granting everybody everything, then one that is a
  // link to another file.
  put("data.bin.recovery.tmp", "stale");
  ASSERT_EQ(::chmod((output + ".tmp").c_str(), 0666), 0);
  create(input, output, {5, 512, 4096});
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::symlink(victim.c_str(), (output + ".tmp").c_str()), 0);
  create(input, output, {5, 512, 4096});
  EXPECT_EQ(test::readFile(victim), "keep me");
  EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "data.bin.recovery", "victim"}));
}
#endif

#ifndef _WIN32
// Ignores SIGXFSZ and caps the size of any file this process writes, for as
// long as it lives: writes beyond the cap fail with EFBIG.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};
#endif

// Failures during the run: each leaves no temporary file and the older
// container exactly as it was.
TEST_F(CreateTest, FailureLeavesNoTemporaryFileAndTheOldContainer) {
  const std::string input = put("data.bin", test::patternBytes(60000, 4));
  const std::string output = put("data.bin.recovery", "an older container");
  const std::string tmp = output + ".tmp";
  enum Kind { CodecFails, OutOfMemory, CancelMidway, CancelFirst, ShortBlock, WriteFails };
  struct Case {
    const char* name;
    Kind kind;
    uint32_t threads;
    std::string message;
  };
  const Case kCases[] = {
      {"codec fails", CodecFails, 3, "codec broke"},
      // What helps when memory runs out: one thread has no thread to give up.
      {"out of memory", OutOfMemory, 3,
       "out of memory in the Tessera encoder (reduce --threads or --segment)"},
      {"out of memory on one thread", OutOfMemory, 1,
       "out of memory in the Tessera encoder (use smaller blocks (-b) or segments (-s))"},
      {"cancelled midway", CancelMidway, 3, "canceled"},
      {"cancelled first", CancelFirst, 3, "canceled"},
      // One thread, so that segment 0 is the one that fails first.
      {"block of the wrong length", ShortBlock, 1,
       "segment 0: recovery packet 2 has 1023 bytes, expected 1024"},
#ifndef _WIN32  // no cap on the size of the files a process writes
      {"write fails", WriteFails, 3, "write error in " + tmp + ": " + test::systemText(EFBIG)},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    codec_.begun = 0;
    codec_.failAtBegin = c.kind == CodecFails || c.kind == OutOfMemory ? 3 : -1;
    codec_.outOfMemory = c.kind == OutOfMemory;
    codec_.cancelAtBegin = c.kind == CancelMidway ? 2 : -1;
    codec_.shortBlockId = c.kind == ShortBlock ? 8 + 2 : 0;  // K = 8 per segment
    Cancel::flag().store(c.kind == CancelFirst);
    std::string message;
    {
#ifndef _WIN32
      std::unique_ptr<FileSizeCap> cap;
      if (c.kind == WriteFails) cap = std::make_unique<FileSizeCap>(5000);
#endif
      message = errorOf([&] { create(input, output, {5, 1024, 8192}, c.threads); });
    }
    Cancel::flag().store(false);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(test::readFile(output), "an older container");
    EXPECT_FALSE(fs::exists(tmp));
  }
}

// A container whose "<name>.tmp" would be too long for the file system is
// written under a shorter work name beside it, which a failure removes like
// any other.
TEST_F(CreateTest, ALongNameGetsAShorterWorkNameThatAFailureRemoves) {
  const std::size_t limit = static_cast<std::size_t>(detail::nameLimitsIn(dir_.path()).name);
  const std::string name(limit - 9 - 2, 'n');  // "<name>.recovery" fits, with ".tmp" it does not
  const std::string input = put(name, test::patternBytes(60000, 4));
  const std::string output = put(name + ".recovery", "an older container");
  codec_.failAtBegin = 3;
  EXPECT_EQ(errorOf([&] { create(input, output, {5, 1024, 8192}, 3); }), "codec broke");
  EXPECT_EQ(names(), (std::vector<std::string>{name, name + ".recovery"}));
  EXPECT_EQ(test::readFile(output), "an older container");
  codec_.failAtBegin = -1;
  create(input, output, {5, 1024, 8192}, 3);
  EXPECT_EQ(names(), (std::vector<std::string>{name, name + ".recovery"}));
  EXPECT_NE(test::readFile(output), "an older container");
}

// A file written to while create reads it would get a container for a mix of
// old and new bytes, or for a prefix only; the change is made from inside the
// codec, after the segments it names have been read.
TEST_F(CreateTest, AFileThatChangesWhileItIsReadGetsNoContainer) {
  const std::string input = put("data.bin", test::patternBytes(60000, 4));
  const std::string output = put("data.bin.recovery", "an older container");
  const auto later = [](const std::string& path) {
    const auto modified = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, modified + std::chrono::seconds(5));
  };
  struct Case {
    const char* name;
    int atBegin;  // of the 8 segments
    std::function<void(const std::string&)> change;
  };
  const Case kCases[] = {
      {"grows", 2,
       [](const std::string& path) {
         test::writeFile(path, test::patternBytes(60000, 4) + "more");
       }},
      {"shrinks after the last read", 7,
       [](const std::string& path) { std::filesystem::resize_file(path, 59999); }},
      {"rewritten in place, same size", 0,
       [&](const std::string& path) {
         test::writeFile(path, test::patternBytes(60000, 5));
         later(path);
       }},
      {"only its time changes", 7, later},
#ifndef _WIN32  // Windows lets no one replace a file while create holds it open
      {"replaced by another file", 3,
       [](const std::string& path) {
         test::writeFile(path + ".new", test::patternBytes(60000, 4));
         fs::rename(path + ".new", path);
       }},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::writeFile(input, test::patternBytes(60000, 4));
    codec_.begun = 0;
    codec_.onBegin = [&](int call) {
      if (call == c.atBegin) c.change(input);
    };
    const std::string message = errorOf([&] { create(input, output, {5, 1024, 8192}, 1); });
    EXPECT_EQ(message, input + " changed while it was being read; no recovery data was written");
    EXPECT_EQ(test::readFile(output), "an older container");
    EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "data.bin.recovery"}));
  }
  codec_.onBegin = nullptr;
  test::writeFile(input, test::patternBytes(60000, 4));
  EXPECT_NO_THROW(create(input, output, {5, 1024, 8192}, 1));
}

// A segment is read in pieces of 256 blocks. A file cut short names the
// whole read of the first segment it cuts, however the cut falls among the
// pieces, as a read of each segment at once, in order, did.
TEST_F(CreateTest, AFileCutShortNamesTheReadOfTheFirstSegmentItCuts) {
  const std::string input = dir_.file("data.bin");
  const std::string output = put("data.bin.recovery", "an older container");
  const uint64_t segment = 512 * 1024;  // 512 blocks of 1 KiB: two pieces
  struct Case {
    const char* name;
    int atBegin;      // the cut comes first in this begin() call
    uint64_t kept;    // bytes of the file left
    uint64_t offset;  // of the segment whose read fails
    uint64_t got;
  };
  const Case kCases[] = {
      {"inside the first piece", 1, 2 * segment + 1000, 2 * segment, 1000},
      {"where the second piece starts", 1, 2 * segment + 256 * 1024, 2 * segment, 256 * 1024},
      {"inside the second piece", 1, 2 * segment + 300000, 2 * segment, 300000},
      {"one byte short", 1, 3 * segment - 1, 2 * segment, segment - 1},
      {"in a segment already read", 2, 2 * segment + 300000, 3 * segment, 0},
      {"before the first segment is encoded", 0, 300000, segment, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::writeFile(input, test::patternBytes(4 * segment, 6));
    codec_.begun = 0;
    codec_.onBegin = [&](int call) {
      if (call == c.atBegin) {
        ASSERT_EQ(::truncate(input.c_str(), c.kept), 0);
      }
    };
    const std::string message = errorOf([&] { create(input, output, {5, 1024, segment}, 1); });
    EXPECT_EQ(message, input + " is shorter than expected (wanted 524288 bytes at offset " +
                           std::to_string(c.offset) + ", got " + std::to_string(c.got) + ")");
    EXPECT_EQ(test::readFile(output), "an older container");
    EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "data.bin.recovery"}));
  }
  codec_.onBegin = nullptr;
}

// What a segment takes in flight is its bytes and the codec's work for its
// block count and size: a segment of two 32 MiB blocks takes about 40 times
// its size, so however many threads there are, one is encoded at a time,
// while segments of the same size in 4 KiB blocks go several at once.
TEST(CreateInFlight, SegmentsOfFewLargeBlocksAreEncodedOneAtATime) {
  const uint64_t segment = uint64_t{64} << 20;
  const uint64_t fewLarge = detail::inFlightBytes(segment, 32u << 20);
  EXPECT_GT(fewLarge, 30 * segment);
  EXPECT_EQ(detail::segmentsInFlight(14, 8, fewLarge), 1u);
  const uint64_t manySmall = detail::inFlightBytes(segment, 4096);
  EXPECT_LT(manySmall, 3 * segment);
  EXPECT_EQ(detail::segmentsInFlight(14, 8, manySmall), 7u);
  // Fourteen threads hold no second such segment.
  const Params params{5, 32u << 20, segment};
  EXPECT_LT(createMemory(8 * segment, params, 14), createMemory(8 * segment, params, 1) + segment);
}

// Segments that take more than half of the 1 GiB in flight with the codec's
// work (about 245 MiB in 64 KiB blocks) are encoded one at a time, and their
// worker reads the next one on its crew's idle threads. A sparse file makes
// such segments cheap here: the containers of 1 thread (a crew of one reads
// nothing ahead) and 3 threads are the same bytes, and a cut made before
// a segment read ahead was complete is reported by that segment's ordinary
// read, in order, as without reading ahead.
TEST_F(CreateTest, ReadingAheadGivesTheSameContainerAndTheSameFailures) {
  const uint64_t segment = uint64_t{256} << 20;
  const uint64_t inFlight = detail::inFlightBytes(segment, 65536);
  ASSERT_EQ(detail::segmentsInFlight(4, 3, inFlight), 1u);
  ASSERT_TRUE(detail::readAheadFits(inFlight, segment));
  const std::string input = dir_.file("big.bin");
  const auto writeSparse = [&] {
    File file;
    file.open(input, File::Mode::Create);
    const std::string data = test::patternBytes(100000, 8);
    for (const uint64_t at : {uint64_t{0}, segment - 50000, segment + 777777, 2 * segment + 12345,
                              2 * segment + segment / 2 - 100000}) {
      file.writeAt(at, data.data(), data.size());
    }
    file.resize(2 * segment + segment / 2);
  };
  writeSparse();
  const Params params{5, 65536, segment};
  std::string first;
  for (const uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const std::string output = dir_.file("big.bin.recovery");
    create(input, output, params, threads);
    if (first.empty()) {
      first = test::readFile(output);
    } else {
      EXPECT_TRUE(test::readFile(output) == first) << "the containers differ";
    }
  }

  struct Cut {
    int atBegin;
    uint64_t kept;
    uint64_t offset;  // of the segment whose read fails
    uint64_t wanted;  // its length
    uint64_t got;
  };
  const Cut kCuts[] = {{0, segment + 1000, segment, segment, 1000},
                       {1, 2 * segment + 5, 2 * segment, segment / 2, 5}};
  const std::string output = put("big.bin.recovery", "an older container");
  for (const Cut& c : kCuts) {
    SCOPED_TRACE(c.atBegin);
    writeSparse();
    codec_.begun = 0;
    codec_.onBegin = [&](int call) {
      if (call == c.atBegin) {
        ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(c.kept)), 0);
      }
    };
    const std::string message = errorOf([&] { create(input, output, params, 2); });
    EXPECT_EQ(message, input + " is shorter than expected (wanted " + std::to_string(c.wanted) +
                           " bytes at offset " + std::to_string(c.offset) + ", got " +
                           std::to_string(c.got) + ")");
    EXPECT_EQ(test::readFile(output), "an older container");
  }
  codec_.onBegin = nullptr;
}

TEST_F(CreateTest, FailedRenameRemovesTheTemporaryFile) {
  const std::string input = put("data.bin", test::patternBytes(6000, 4));
  const std::string output = dir_.file("taken");
  std::filesystem::create_directory(output);
  const std::string message = errorOf([&] { create(input, output, {5, 1024, 8192}); });
  EXPECT_EQ(message.rfind("cannot rename " + output + ".tmp to " + output + ": ", 0), 0u)
      << message;
  EXPECT_FALSE(fs::exists(output + ".tmp"));
  EXPECT_TRUE(fs::isDirectory(output));
}

TEST_F(CreateTest, AnOlderContainerIsReplacedAtTheEnd) {
  const std::string input = put("data.bin", test::patternBytes(6000, 4));
  const std::string output = put("data.bin.recovery", "an older container");
  const CreateResult r = create(input, output, {5, 1024, 8192});
  EXPECT_EQ(fs::fileSize(output), r.containerBytes);
  EXPECT_NO_THROW(pairingFor(input, output, false));
}

}  // namespace
}  // namespace dulo
