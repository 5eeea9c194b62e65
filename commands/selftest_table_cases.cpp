// Part of selftest_cases.h.
// The self-test's table of 47 cases: generate a file, protect it, prove the
// container is deterministic and the fresh file verifies, damage it one way,
// let the alignment search and verification find the damage, compare with
// what was done and, within the recovery data, repair a copy, verify it from
// scratch and compare it byte for byte with the undamaged file.
#include <string>
#include <vector>

#include "commands/selftest_cases.h"
#include "commands/selftest_damage.h"
#include "engine/align/alignment_detection.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "engine/ops/aligned_copy.h"
#include "engine/ops/create.h"
#include "engine/ops/report.h"
#include "engine/ops/second_look.h"
#include "engine/ops/segment_repair.h"
#include "engine/ops/verify.h"

namespace dulo::detail {

namespace {

using ull = unsigned long long;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * 1024;

// One row of the table.
struct Case {
  // Also the name by which caseProtocol lets faults pick cases, and the text printed in a column
  // 38 characters wide.
  const char* name;
  std::uint64_t size;     // bytes of generated data
  std::uint32_t level;    // percent
  // A 8193-byte file with a cap of 8192 bytes leaves 1 byte over for a second segment.
  std::uint64_t segment;  // segment size cap in bytes
  std::uint32_t block;    // forced block size; 0 lets Params::choose decide
  DamageKind damage;
  std::uint32_t threads;  // for create, verify and repair
  bool embedded;          // the container sits at the end of the data file
  // 0 in the rows whose damage kind is sized by the blocks and not by a byte count.
  std::uint64_t amount;   // bytes the damage kind uses
  bool exhaustive;        // the search after the damage is unbounded
};

// The position of a row is part of its test data: runRow seeds from ctx.count, so a row inserted
// in the middle changes the content of those after it. Amounts are picked against the level:
// losing 163840 of 1048576 bytes is 15.6 percent, which level 20 can rebuild and level 5 cannot.
// Inserting 200000 bytes stays repairable at level 5, because an insertion removes no original
// data.
const Case kCases[] = {
    {"2-byte file, one block damaged", 2, 5, 256 * MiB, 0, DamageKind::OneBlock, 1, false, 0, false},
    {"3-byte file", 3, 5, 256 * MiB, 0, DamageKind::OneBlock, 1, false, 0, false},
    {"4095-byte file (blocks of 2048)", 4095, 5, 256 * MiB, 0, DamageKind::MaxPerSegment, 1, false, 0, false},
    {"8193 B, 8 KiB cap: 1-byte tail", 8193, 5, 8 * KiB, 0, DamageKind::Scattered, 2, false, 0, false},
    {"20000 B, 8 KiB cap: short tail", 20000, 5, 8 * KiB, 0, DamageKind::MaxPerSegment, 2, false, 0, false},
    {"100 KB single segment, max damage", 100000, 5, 256 * MiB, 0, DamageKind::MaxPerSegment, 1, false, 0, false},
    {"1 MiB+5, 64 KiB segments, scattered", 1048581, 5, 64 * KiB, 0, DamageKind::Scattered, 4, false, 0, false},
    {"1 MiB+5, 64 KiB segments, 4 threads", 1048581, 10, 64 * KiB, 0, DamageKind::MaxPerSegment, 4, false, 0, false},
    {"3 MiB, 1 MiB segments, recovery healed", 3145728, 5, 1 * MiB, 0, DamageKind::RecoveryBlocks, 3, false, 0, false},
    {"3 MiB+1, forced 1 KiB blocks", 3145729, 5, 1 * MiB, 1024, DamageKind::MaxPerSegment, 3, false, 0, false},
    {"2 MiB, level 50", 2097152, 50, 1 * MiB, 0, DamageKind::MaxPerSegment, 2, false, 0, false},
    {"2 MiB, level 1", 2097152, 1, 1 * MiB, 0, DamageKind::MaxPerSegment, 2, false, 0, false},
    {"8 MiB, 6 threads, 3 segments", 8388608, 5, 3 * MiB, 0, DamageKind::MaxPerSegment, 6, false, 0, false},
    {"damage beyond R -> unrepairable", 65536, 5, 256 * MiB, 0, DamageKind::BeyondR, 1, false, 0, false},
    {"undamaged 1 MiB verifies intact", 1048576, 5, 256 * KiB, 0, DamageKind::None, 2, false, 0, false},
    {"end cut off, rebuilt", 1048576, 20, 256 * MiB, 0, DamageKind::CutEnd, 2, false, 163840, false},
    {"start cut off, rebuilt", 1048576, 20, 256 * MiB, 0, DamageKind::CutStart, 2, false, 163840, false},
    {"end cut, 4 segments, 3 threads", 4194304, 20, 1 * MiB, 0, DamageKind::CutEnd, 3, false, 163840, false},
    {"start cut, 4 segments, 3 threads", 4194304, 20, 1 * MiB, 0, DamageKind::CutStart, 3, false, 163840, false},
    {"end cut beyond R -> unrepairable", 1048576, 5, 256 * MiB, 0, DamageKind::CutEndBeyondR, 2, false, 163840, false},
    {"junk appended, trimmed", 1048576, 5, 256 * MiB, 0, DamageKind::JunkAppended, 2, false, 5000, false},
    {"1 cut from the middle, rebuilt", 1048576, 20, 256 * MiB, 0, DamageKind::CutMiddle, 2, false, 100, false},
    {"1 cut wider than a block", 1048576, 20, 256 * MiB, 0, DamageKind::CutMiddle, 2, false, 10000, false},
    {"3 cuts, 3 sizes, rebuilt", 1048576, 20, 256 * MiB, 0, DamageKind::ThreeCuts, 2, false, 700, false},
    {"3 cuts over 4 segments, 3 threads", 4194304, 20, 1 * MiB, 0, DamageKind::ThreeCuts, 3, false, 500, false},
    {"1 cut, forced 1 KiB blocks", 1048576, 20, 256 * KiB, 1024, DamageKind::CutMiddle, 2, false, 3000, false},
    {"junk prepended, realigned", 1048576, 5, 256 * MiB, 0, DamageKind::JunkPrepended, 2, false, 5000, false},
    {"1 run inserted into the middle", 1048576, 20, 256 * MiB, 0, DamageKind::InsertMiddle, 2, false, 100, false},
    {"1 run wider than a block inserted", 1048576, 20, 256 * MiB, 0, DamageKind::InsertMiddle, 2, false, 10000, false},
    {"3 runs inserted, 3 sizes", 1048576, 20, 256 * MiB, 0, DamageKind::ThreeInserts, 2, false, 700, false},
    {"3 runs inserted over 4 segments", 4194304, 20, 1 * MiB, 0, DamageKind::ThreeInserts, 3, false, 500, false},
    {"1 run inserted, forced 1 KiB blocks", 1048576, 20, 256 * KiB, 1024, DamageKind::InsertMiddle, 2, false, 3000, false},
    {"displaced, right length after all", 1048576, 20, 256 * MiB, 0, DamageKind::Displaced, 2, false, 3, false},
    {"displaced by a whole tag", 1048576, 20, 256 * MiB, 0, DamageKind::Displaced, 2, false, 2048, false},
    {"embedded: one block damaged", 2097152, 5, 1 * MiB, 0, DamageKind::OneBlock, 2, true, 0, false},
    {"embedded: max damage + recovery blocks", 2097152, 10, 1 * MiB, 0, DamageKind::RecoveryBlocks, 2, true, 0, false},
    {"embedded: start cut off, rebuilt", 2097152, 20, 2 * MiB, 0, DamageKind::CutStart, 2, true, 163840, false},
    {"embedded: cut from the middle", 2097152, 20, 2 * MiB, 0, DamageKind::CutMiddle, 2, true, 100, false},
    {"embedded: 3 cuts from the middle", 2097152, 20, 2 * MiB, 0, DamageKind::ThreeCuts, 2, true, 400, false},
    {"embedded: run inserted into the middle", 2097152, 20, 2 * MiB, 0, DamageKind::InsertMiddle, 2, true, 100, false},
    {"embedded: undamaged verifies intact", 2097152, 5, 1 * MiB, 0, DamageKind::None, 2, true, 0, false},
    {"cut near the end, 4 segments", 4194304, 5, 1 * MiB, 0, DamageKind::CutNearEnd, 2, false, 700, false},
    {"insertion near the start, 4 segments", 4194304, 5, 1 * MiB, 0, DamageKind::InsertNearStart, 2, false, 300, false},
    {"chunk moved far on", 4194304, 5, 1 * MiB, 0, DamageKind::ChunkMovedFar, 2, false, 2000, false},
    {"chunk moved between two samples", 8388608, 5, 512 * KiB, 0, DamageKind::ChunkBetweenSamples, 2, false, 2000, false},
    {"insertion 4x the repair budget", 1048576, 5, 256 * MiB, 0, DamageKind::InsertMiddle, 2, false, 200000, false},
    {"chunk moved 5 blocks on, exhaustive", 1048576, 5, 256 * MiB, 0, DamageKind::ChunkFiveBlocks, 2, false, 1500, true},
};

// Piece size for appendFile, so a large source is not held in memory whole.
constexpr std::uint64_t kCopyBytes = 4 * MiB;
constexpr std::size_t kTailBytes = 32;

// Appends the whole file at `path` at the file's cursor.
void appendFile(File& file, const std::string& path) {
  File source;
  source.open(path, File::Mode::Read);
  const std::uint64_t size = source.size();
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(size, kCopyBytes)));
  for (std::uint64_t at = 0; at < size; at += kCopyBytes) {
    const std::uint64_t n = std::min(kCopyBytes, size - at);
    source.readAt(at, buffer.data(), n);
    file.writeAt(file.cursor, buffer.data(), n);
    file.cursor += n;
  }
}

// Intact blocks are not enough: a file whose content is shifted or has extra bytes has a
// non-trivial alignment and is not clean, even with no block damaged.
bool isClean(const Report& report) {
  return report.damagedBlocks == 0 && report.unusableRecovery == 0 && report.alignment.trivial();
}

// Fixes the other search settings for the whole table, so rows differ in nothing but whether the
// search is bounded.
Alignment lineUp(const Pairing& pairing, bool exhaustive) {
  return detectAlignment(pairing, nullptr, false, ProgressFn(), false, exhaustive);
}

// The payload, then its container, then a 32-byte tail the container does
// not cover, as an archive with embedded recovery data is laid out.
void buildEmbedded(const Case& c, const std::string& payload, const std::string& data,
                   const std::string& part, const Params& params, CaseRun& run) {
  // Registered before it is created, so a failure in createRecovery does not leave it behind.
  run.cleanup.push_back(part);
  // Made from the payload but under the base name of data, the file it will end up in.
  createRecovery(payload, part, fs::baseName(data), params, c.threads, ProgressFn(),
                 Container::kFlagEmbedded);
  File file;
  file.open(data, File::Mode::Create);
  // The order of these two calls is the layout: the container begins where the payload ends,
  // because both write at the shared cursor.
  appendFile(file, payload);
  appendFile(file, part);
  const std::vector<unsigned char> tail(kTailBytes, 0xAB);
  file.writeAt(file.cursor, tail.data(), tail.size());
  file.cursor += tail.size();
  file.flush();
  file.close();
  // With the loose container gone, resolvePairing in runRow has to find the embedded one.
  fs::remove(part);
}

// A container must not depend on the thread count that made it.
void buildSeparate(const Case& c, const std::string& payload, const std::string& data,
                   const std::string& recovery, const std::string& again, const Params& params) {
  fs::copyFile(payload, data, fs::CopyCallback());
  createRecovery(data, recovery, fs::baseName(data), params, c.threads, ProgressFn(),
                 Container::kFlagSeparate);
  // Picks a thread count that is sure to differ: rows with 1 thread use 3, the others use 1.
  createRecovery(data, again, fs::baseName(data), params, c.threads == 1 ? 3 : 1, ProgressFn(),
                 Container::kFlagSeparate);
  if (!sameContent(recovery, again)) throw Error("a second container differs (not deterministic)");
  fs::remove(again);
}

// Takes a row through build, fresh check, damage, detection, repair and final check. A mismatch
// throws and caseProtocol turns it into a failure, so each stage can rely on the earlier ones
// having passed.
void runRow(Ctx& ctx, const Case& c, CaseRun& run) {
  const std::string payload = tmpName(ctx, "payload");
  const std::string data = tmpName(ctx, c.embedded ? "enc" : "file");
  const std::string pristine = tmpName(ctx, "pristine");
  const std::string recovery = recoveryFileFor(data);
  const std::string repaired = data + ".repaired.tmp";
  const std::string again = recovery + ".again";
  // Set before any file is written. buildEmbedded appends its own part file to this list, so a
  // later assignment would lose it.
  run.cleanup = {payload, data, pristine, recovery, repaired, again};

  // The case number varies the content from row to row and still gives the same bytes on a
  // repeated run with the same selection of cases.
  writeRandomFile(payload, c.size, ctx.count + 0xC0FFEEull);
  const Params params = Params::choose(c.size, c.level, c.segment, c.block);
  if (c.embedded) {
    buildEmbedded(c, payload, data, recovery + ".part", params, run);
  } else {
    buildSeparate(c, payload, data, recovery, again, params);
  }
  // Copied from data and not from payload, so for embedded rows the final comparison covers the
  // container and the tail as well.
  fs::copyFile(data, pristine, fs::CopyCallback());

  Pairing pairing = resolvePairing(data);
  // A reference into pairing, not a copy. It is used up to the damage step and would show the new
  // container once pairing is assigned again.
  const Container& shape = pairing.container;
  // Written early, so a failure in a later stage is still printed with the layout it happened on.
  run.note = format("%llu B, %zu seg, K=%u..%u, R=%u, bb=%u", static_cast<ull>(c.size),
                    shape.segments.size(), shape.segments.front().dataBlocks,
                    shape.segments.back().dataBlocks, shape.segments.front().recoveryBlocks,
                    shape.segments.front().blockSize);
  if (pairing.embedded != c.embedded) throw Error("pairing resolved to the wrong layout");
  // Left out for embedded rows, where just the layout and the size are checked.
  if (!c.embedded && !shape.matchesName(fs::baseName(data))) throw Error("name hash mismatch");
  if (shape.fileSize != c.size) throw Error("container fields");
  // Shows that the file is clean before anything is done to it, so findings further down can be
  // put down to the damage.
  if (!isClean(verifyRecovery(pairing, lineUp(pairing, false), c.threads, ProgressFn()))) {
    throw Error("a fresh file reports damage");
  }

  // Gets the pairing of the intact file, so it knows the true block positions. Its return value is
  // what the search and verification are measured against.
  ExpectedDamage expected = applyDamage(pairing, c.damage, c.amount, run.note);
  // Lets a caller falsify the expected count, which makes the comparison below fail if it is
  // working.
  if (ctx.faults != nullptr && ctx.faults->expectedDamage) {
    expected.damagedBlocks =
        ctx.faults->expectedDamage(static_cast<std::uint32_t>(c.damage), expected.damagedBlocks);
  }

  // The file on disk has changed, so the pairing from before the damage no longer describes it.
  pairing = resolvePairing(data);
  Alignment alignment = lineUp(pairing, c.exhaustive);
  // Comes before verification and secondLook, so it judges the first search by itself.
  checkAlignment(c.damage, c.amount, expected, alignment);
  Report report = verifyRecovery(pairing, alignment, c.threads, ProgressFn());
  // Moved chunks are checked after this step and not in checkAlignment, so the alignment tested is
  // the one the repair will use.
  secondLook(pairing, alignment, report, c.threads, false, ProgressFn(), ProgressFn());
  if (expected.moved != 0) checkMovedChunk(expected, alignment);

  // An undamaged file ends here, since there is nothing to repair.
  if (c.damage == DamageKind::None) {
    if (!isClean(report)) throw Error("an undamaged file reports damage");
    return;
  }
  // Compared for equality: a block missed and a healthy block reported as damaged are both
  // failures.
  if (report.damagedBlocks != expected.damagedBlocks) {
    throw Error(format("verify found %llu damaged blocks, %llu were damaged",
                       static_cast<ull>(report.damagedBlocks),
                       static_cast<ull>(expected.damagedBlocks)));
  }
  if (report.unusableRecovery != expected.damagedRecovery) {
    throw Error("damaged recovery blocks miscounted");
  }
  // Checked in both directions. Claiming that too much damage can be repaired is as wrong as
  // giving up too early.
  if (report.repairable != expected.repairable) {
    throw Error(expected.repairable ? "reported unrepairable" : "reported repairable beyond R");
  }
  run.note += format(", %llu+%llu damaged", static_cast<ull>(report.damagedBlocks),
                     static_cast<ull>(expected.damagedRecovery));
  // Rows beyond the recovery level have passed once verification says so. No repair is attempted
  // on them.
  if (!expected.repairable) {
    run.note += " -> unrepairable (as expected)";
    return;
  }

  std::uint64_t targetSize = pairing.container.fileSize;
  // fileSize covers the payload alone, as was checked against c.size above. An embedded file also
  // needs room for its container and the bytes after it: 2097152 plus the container length plus
  // the tail.
  if (pairing.embedded) targetSize += pairing.container.length + pairing.bytesAfter;
  // Puts the bytes back at their original offsets first, because the block repair that follows
  // works on positions in this copy.
  buildAlignedCopy(data, repaired, alignment, targetSize, "Copying", ProgressFn());
  const std::uint64_t rebuilt = repairRecovery(pairing, repaired, report, c.threads, ProgressFn());
  // Tied to the verified count, so a block that was skipped is noticed even before the content is
  // compared.
  if (rebuilt != report.damagedBlocks) {
    throw Error(format("repaired %llu blocks, %llu were damaged", static_cast<ull>(rebuilt),
                       static_cast<ull>(report.damagedBlocks)));
  }
  // An embedded file is paired with itself, as its container was copied along. Otherwise the
  // repaired copy is named together with the separate recovery file, since its own name would not
  // lead there.
  const Pairing check = c.embedded ? pairingFor(repaired, repaired, true)
                                   : pairingFor(repaired, recovery, false);
  // A new search and verification from disk, using nothing from the earlier report. isClean also
  // demands usable recovery blocks, so rows that damaged the container pass only if it was healed
  // too. The bounded search is enough, because a repaired file must line up trivially.
  if (!isClean(verifyRecovery(check, lineUp(check, false), c.threads, ProgressFn()))) {
    throw Error("the repaired file does not verify");
  }
  // The last word: it would catch a wrong byte that the block checks had let through.
  if (!sameContent(repaired, pristine)) throw Error("the repaired file differs from the original");
  run.note += " -> repaired";
}

}  // namespace

void runTableCases(Ctx& ctx) {
  for (const Case& c : kCases) {
    // The captured references stay valid, because caseProtocol runs the body before it returns. A
    // failed row does not stop the loop, while a cancellation is thrown when the next row starts
    // and ends it.
    caseProtocol(ctx, c.name, [&](CaseRun& run) { runRow(ctx, c, run); });
  }
}

}  // namespace dulo::detail
