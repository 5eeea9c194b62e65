// Moved data in files with runs of identical blocks (zero pages, padding,
// disk images, repeated records): a block inside such a run matches at the
// displacement before a cut and at the one after it alike, which once let
// the search carry a cut megabytes past where it was. Every edit here must
// cost no more damaged blocks than it touches, be named where it happened
// and repair to the original bytes, as on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/align/alignment_detection.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/text_format.h"
#include "engine/ops/aligned_copy.h"
#include "engine/ops/create.h"
#include "engine/ops/second_look.h"
#include "engine/ops/segment_repair.h"
#include "engine/ops/verify.h"
#include "support/container_image.h"
#include "support/damage_fixture.h"
#include "support/temp_dir.h"

namespace dulo {
namespace {

using test::Damage;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t PAGE = 4096;

bool sanitized() {
  const char* value = std::getenv("DULO_SANITIZED");
  return value != nullptr && *value == '1';
}

Bytes randomBytes(std::uint64_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::uint8_t& b : out) b = std::uint8_t(random() >> 24);
  return out;
}

// Pages in runs of seven, each run of identical content followed by
// `cycle` - 7 random pages: the runs are the pages [k x cycle, k x cycle + 7).
// The first run starts the file.
constexpr std::uint64_t RUN_PAGES = 7;

Bytes pagedRuns(std::uint64_t size, const Bytes& page, std::uint64_t cycle) {
  Bytes out = randomBytes(size, 7);
  for (std::uint64_t at = 0; at < size; at += cycle * PAGE) {
    for (std::uint64_t p = at; p < std::min(size, at + RUN_PAGES * PAGE); ++p) {
      out[p] = page[(p - at) % PAGE];
    }
  }
  return out;
}

// Mostly zeros, with a little data every 384 KiB: a sparse disk image.
constexpr std::uint64_t ISLAND_EVERY = 384 * KiB, ISLAND_AT = 100 * KiB, ISLAND = 3000;

Bytes sparseImage(std::uint64_t size) {
  Bytes out(size, 0);
  const Bytes data = randomBytes(size, 11);
  for (std::uint64_t at = ISLAND_AT; at < size; at += ISLAND_EVERY) {
    std::copy_n(data.begin() + std::ptrdiff_t(at), std::min(ISLAND, size - at),
                out.begin() + std::ptrdiff_t(at));
  }
  return out;
}

// One 512-byte record, eight to a page.
Bytes recordPage() {
  const Bytes record = randomBytes(512, 3);
  Bytes page(PAGE);
  for (std::uint64_t i = 0; i < PAGE; ++i) page[i] = record[i % 512];
  return page;
}

struct Content {
  const char* name;
  Bytes bytes;
  // Where a run of identical bytes starts and ends, and a place in data
  // between runs.
  std::uint64_t runStart, runEnd, inData;
  // Where a chunk from just before the run is put back: far enough on that
  // the sampled blocks see the data between displaced, unless it is all of
  // the run's content.
  std::uint64_t moveTo;
};

// Runs every 21 pages with 14 pages of data between them, or every 14
// with 7: data runs short enough to be passed over as damage in blocks of
// 4 KiB, and the file's short last block holds data.
Content paged(const char* name, std::uint64_t size, const Bytes& page, std::uint64_t cycle) {
  const std::uint64_t run = 17 * cycle * PAGE;  // the 18th run
  const std::uint64_t runEnd = run + RUN_PAGES * PAGE;
  return {name, pagedRuns(size, page, cycle), run, runEnd, runEnd + 5 * PAGE + 777,
          runEnd + 200 * KiB};
}

std::vector<Content> contents(std::uint64_t size) {
  const Bytes zeros(PAGE, 0);
  std::vector<Content> out;
  // Random bytes, edited at the places of the runs of the others.
  out.push_back(paged("random", size, zeros, 21));
  out.back().bytes = randomBytes(size, 5);
  out.push_back(paged("zero pages", size, zeros, 21));
  out.push_back(paged("zero pages, short data between", size, zeros, 14));
  out.push_back(paged("0xFF pages", size, Bytes(PAGE, 0xFF), 21));
  out.push_back(paged("repeated records", size, recordPage(), 21));
  // A zero run runs from one island's end to the next island's start.
  const std::uint64_t island = 4 * ISLAND_EVERY + ISLAND_AT;  // the fifth island
  const std::uint64_t from = island + ISLAND, to = island + ISLAND_EVERY;
  out.push_back({"sparse image", sparseImage(size), from, to, island + 1000, to - 20 * KiB});
  return out;
}

struct Edit {
  std::string name;
  std::vector<Damage> damages;
};

std::vector<Edit> edits(const Content& c, std::uint64_t size, bool few) {
  const std::uint64_t middle = (c.runStart + c.runEnd) / 2 + 1234;
  struct Place {
    const char* name;
    std::uint64_t at;
  };
  std::vector<Edit> out;
  for (const std::uint64_t n : {1u, 100u, 4096u, 5000u}) {
    const Place places[] = {{"inside a run", middle},
                            {"at a run's start", c.runStart},
                            {"ending at a run's end", c.runEnd - n},
                            {"at a run's end", c.runEnd},
                            {"in data", c.inData}};
    for (const Place& p : places) {
      if (few && std::string(p.name) != "at a run's start" && std::string(p.name) != "in data")
        continue;
      const std::string what = std::to_string(n) + " B " + p.name;
      out.push_back({"cut of " + what, {Damage::cut(p.at, n)}});
      out.push_back({"insert of " + what, {Damage::insert(p.at, n)}});
    }
  }
  out.push_back({"lost start", {Damage::cut(0, 100)}});
  out.push_back({"lost end", {Damage::cut(size - 5000, 5000)}});
  out.push_back({"chunk moved on", {Damage::move(c.runStart - 1000, 3000, c.moveTo)}});
  return out;
}

// Protected blocks that overlap [from, to), at least the one holding `from`.
std::uint64_t blocksTouched(std::uint64_t from, std::uint64_t to, std::uint64_t block) {
  return (std::max(to, from + 1) + block - 1) / block - from / block;
}

// The protected blocks an edit changes: those it cuts into, the one an
// insert splits, and for a move both.
std::uint64_t touched(const Edit& e, std::uint64_t block) {
  std::uint64_t n = 0;
  for (const Damage& d : e.damages) {
    if (d.kind != Damage::Kind::Insert) n += blocksTouched(d.at, d.at + d.length, block);
    if (d.kind != Damage::Kind::Cut) n += 1;
  }
  return n;
}

// Where the step between the spans may be named: anywhere the same edit
// gives the same file (a cut or insert slides along the bytes it shares
// with its neighbours), or on past blocks that read the same before and
// after the edit, which no place of the step leaves damaged.
struct Places {
  std::uint64_t first, last;
};

Places namedPlaces(const Bytes& original, const Damage& d, std::uint64_t block) {
  Places p{d.at, d.at};
  const std::uint64_t n = d.length;
  if (d.kind == Damage::Kind::Cut) {
    while (p.first > 0 && original[p.first - 1] == original[p.first - 1 + n]) --p.first;
    while (p.last + n < original.size() && original[p.last] == original[p.last + n]) ++p.last;
  } else {
    while (p.first > 0 && original[p.first - 1] == test::JUNK) --p.first;
    while (p.last < original.size() && original[p.last] == test::JUNK) ++p.last;
  }
  p.first = p.first / block * block;
  // The bytes a block holds after the edit, at its own place.
  const auto readsTheSame = [&](std::uint64_t at) {
    if (d.kind == Damage::Kind::Cut) {
      return at + block + n <= original.size() &&
             std::equal(original.begin() + std::ptrdiff_t(at),
                        original.begin() + std::ptrdiff_t(at + block),
                        original.begin() + std::ptrdiff_t(at + n));
    }
    return at >= n && at + block <= original.size() &&
           std::equal(original.begin() + std::ptrdiff_t(at),
                      original.begin() + std::ptrdiff_t(at + block),
                      original.begin() + std::ptrdiff_t(at - n));
  };
  std::uint64_t next = p.last / block * block + block;
  while (readsTheSame(next)) next += block;
  p.last = std::max(p.last, next);
  return p;
}

// The displacement steps of `alignment` that go one way (`cut`): their
// places (the end of the span before each) and their total.
struct Steps {
  std::vector<std::uint64_t> places;
  std::uint64_t total = 0;
};

Steps stepsOf(const Alignment& alignment, bool cut) {
  Steps out;
  for (std::size_t i = 0; i + 1 < alignment.spans.size(); ++i) {
    const std::int64_t s = alignment.spans[i + 1].displacement - alignment.spans[i].displacement;
    if (s == 0 || (s > 0) != cut) continue;
    out.places.push_back(std::uint64_t(alignment.spans[i].end));
    out.total += std::uint64_t(s > 0 ? s : -s);
  }
  return out;
}

// A cut or insert is named where it happened, as one step. Inside repeated
// records the same file also comes from the edit split into steps that
// keep to the records' period, which leave fewer blocks damaged; those
// steps lie within the bytes the edit touched.
void expectNamedWhereItHappened(const Alignment& alignment, const Bytes& original,
                                const Damage& d, std::uint64_t block) {
  const bool cut = d.kind == Damage::Kind::Cut;
  const Steps steps = stepsOf(alignment, cut);
  EXPECT_TRUE(stepsOf(alignment, !cut).places.empty()) << alignment.describe();
  ASSERT_FALSE(steps.places.empty()) << alignment.describe();
  EXPECT_EQ(steps.total, d.length);
  EXPECT_EQ(alignment.spans.front().displacement, 0);
  const Places places = namedPlaces(original, d, block);
  for (const std::uint64_t at : steps.places) {
    EXPECT_GE(at, places.first);
    EXPECT_LE(at, std::max(places.last, d.at + d.length + block));
  }
  const char* label = cut ? "gap(s) cut out of the middle" : "run(s) of data inserted into the middle";
  const std::string size = humanSize(d.length);
  if (steps.places.size() == 1) {
    EXPECT_EQ(alignment.describe(), format("1 %s (%s: %s at %s)", label, size.c_str(),
                                           size.c_str(), humanSize(steps.places[0]).c_str()));
  } else {
    EXPECT_EQ(alignment.describe().rfind(format("%zu %s (%s: ", steps.places.size(), label,
                                                size.c_str()),
                                         0),
              0u)
        << alignment.describe();
  }
}

void expectDescribed(const Alignment& alignment, const Bytes& original, const Edit& e,
                     std::uint64_t block) {
  const Damage& d = e.damages.front();
  const std::string size = humanSize(d.length);
  if (e.name == "lost start") {
    EXPECT_EQ(alignment.describe(), size + " missing at the start");
  } else if (e.name == "lost end") {
    EXPECT_EQ(alignment.describe(), size + " missing at the end");
  } else if (d.kind == Damage::Kind::Move) {
    // When what lies between the chunk's place and where it went reads the
    // same shifted by the chunk (zeros), nothing tells a move from damage.
    const auto from = original.begin() + std::ptrdiff_t(d.at + d.length);
    if (alignment.trivial() &&
        std::equal(from + std::ptrdiff_t(d.length), original.begin() + std::ptrdiff_t(d.dest),
                   from)) {
      return;
    }
    // Cut out where the chunk was, put back where it went; inside repeated
    // records by as much more as keeps to their period.
    const Steps cut = stepsOf(alignment, true), put = stepsOf(alignment, false);
    EXPECT_EQ(cut.total, put.total) << alignment.describe();
    EXPECT_GE(cut.total, d.length) << alignment.describe();
    ASSERT_FALSE(cut.places.empty() || put.places.empty());
    const Places source = namedPlaces(original, Damage::cut(d.at, d.length), block);
    EXPECT_GE(cut.places.front(), source.first);
    EXPECT_LE(cut.places.front(), std::max(source.last, d.at + d.length + block));
    EXPECT_LE(put.places.back(), d.dest);
    EXPECT_GE(put.places.back() + 2 * block, d.dest);
  } else {
    expectNamedWhereItHappened(alignment, original, d, block);
  }
}

void checkRepair(const test::TempDir& dir, const Pairing& pairing, const Alignment& alignment,
                 const Report& report, const Bytes& original) {
  const std::string target = dir.file("repaired.bin");
  buildAlignedCopy(pairing.dataPath, target, alignment, pairing.container.fileSize, "Copying", {});
  EXPECT_EQ(repairRecovery(pairing, target, report, 2), report.damagedBlocks);
  EXPECT_TRUE(test::readFile(target) == std::string(original.begin(), original.end()));
}

TEST(RepeatedBlocks, EditsAreFoundWhereTheyHappenedAndRepairExactly) {
  // Small blocks, so that a file of a few MiB holds many of them; under the
  // sanitizers one block size and fewer places.
  const bool small = sanitized();
  // A run ends at page 636 in both layouts, so that the short last block
  // alone holds data after it.
  const std::uint64_t size = 637 * PAGE + 1000;
  const std::vector<std::uint32_t> blockSizes =
      small ? std::vector<std::uint32_t>{1024} : std::vector<std::uint32_t>{1024, 4096};
  for (const Content& content : contents(size)) {
    for (const std::uint32_t block : blockSizes) {
      test::TempDir dir;
      const std::string data = dir.file("data.bin");
      test::writeFile(data, content.bytes);
      createRecovery(data, data + ".recovery", "data.bin",
                     Params::choose(size, 5, 1024 * KiB, block), 2, {}, 2);
      for (const Edit& e : edits(content, size, small)) {
        SCOPED_TRACE(std::string(content.name) + ", blocks of " + std::to_string(block) + ", " +
                     e.name);
        test::writeFile(data, test::applyDamage(content.bytes, e.damages));
        const Pairing pairing = resolvePairing(data);
        Alignment alignment = detectAlignment(pairing, nullptr, false, {}, false, false);
        Report report = verifyRecovery(pairing, alignment, 2, {});
        secondLook(pairing, alignment, report, 2, false, {}, {});
        EXPECT_LE(report.damagedBlocks, touched(e, block)) << report.alignment.describe();
        expectDescribed(report.alignment, content.bytes, e, block);
        ASSERT_TRUE(report.repairable);
        checkRepair(dir, pairing, report.alignment, report, content.bytes);
      }
    }
  }
}

}  // namespace
}  // namespace dulo
