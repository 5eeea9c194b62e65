/*
 * Turns a help topic into the finished text that the help command prints. The texts are raw
 * strings used as printf formats; helpText picks one by the command the topic names and fills its
 * placeholders. The figures for create, verify and repair come from the thread plan, while hash
 * and the general text take theirs from the caller's HelpFacts. Each text and its call in helpText
 * form a pair: the number, order and types of the placeholders must change on both sides together.
 * Nothing is written or kept here; the string goes back to printHelp, which hands it to the
 * console sink unaltered.
 */
#include "console/help_texts.h"

#include "commands/options.h"
#include "commands/thread_plan.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

// Each text is a printf format: "%%" prints one percent sign.

// Arguments: the version, the operating system, the architecture.
constexpr const char* kGeneralHelp = R"(Corvane Error Correction %s - Tessera V2 recovery data for any file (%s %s)

  dulo <command> [options] <file>

COMMANDS
  create     Create <file>.recovery (error-correction data) for any file
  verify     Check a file against its recovery data
  repair     Repair a damaged file from its recovery data
  hash       SHA-256 a file, write or check a .sha256 (sha256sum format)
  info       Show what a container protects and how
  scrub      Check the recovery data itself - no data file is needed
  selftest   Round-trip checks of the codec and the container on temp files
  bench      Throughput and memory of one configuration on a generated file
  version    Print the version
  help [cmd] General help, or the options of one command

  rec-create, rec-verify, rec-repair are accepted as aliases (the names of the older command-line tool).

WHAT VERIFY AND REPAIR ACCEPT
  <file> with <file>.recovery next to it, or the .recovery file itself; or an .enc archive
  that carries its recovery data inside (encrypted with recovery data by a Corvane File
  Encryption app). An external .recovery takes precedence over embedded data.
  Recovery data kept anywhere else, or under another name: --recovery <file>.
  A file whose start or end is missing is padded and rebuilt like any other damage.

EXIT CODES
  0 OK, 1 usage error, 2 processing error,
  6 file damaged (repairable) / a checksum did not match, 7 damaged beyond the recovery data

The containers are the CRVN recovery format - interchangeable with the ones the Corvane
File Encryption apps (PC, Android, macOS, iOS) create and repair with.
)";

// Arguments: the memory the thread plan counts for a 1 GiB file in 256 MiB
// segments, in segments, and for a segment of two 32 MiB blocks, in blocks.
constexpr const char* kCreateHelp = R"(create - create error-correction data for a file (any type)

  dulo create [options] <file>

  -l, --level <1-50>         redundancy in percent of the file size (default: 5)
  -s, --segment <MiB>        segment size cap (default: 256)
  -b, --block <KiB>          block size (default: automatic - 8 KiB for 256 MiB segments,
                             the smallest multiple of 4 KiB that keeps a segment under
                             60,000 blocks; tiny files get smaller blocks)
  -t, --threads <1-64>       encoder threads (default: automatic, see below)
  -m, --memory <MiB>         RAM the parallel path may use (default: half of the physical RAM)
  -o, --output <dir>         where to write <file>.recovery (default: next to the file)
  -r, --recovery <file>      write the recovery data to exactly this file instead; verify,
                             repair, info and scrub then need the same --recovery
      --sha256               also print the file's SHA-256 when it is done
  -q, --quiet                no progress line

  The file is protected in independent segments of up to <segment> MiB, each split into
  blocks. A segment can lose up to its recovery block count minus two blocks, anywhere,
  and still be repaired (R = ceil(level%% x blocks) + 2). Repair pairs <file> with
  <file>.recovery by name; the container records a hash of the name.

  Segments are encoded in parallel. The automatic thread count leaves one core free and
  takes the cores the work can use, as many as the memory budget allows. It counts what the
  codec really needs for the segment's blocks: a 1 GiB file in 256 MiB segments of 8 KiB
  blocks takes about %.1f x the segment size in all, a segment of two 32 MiB blocks about
  %.0f x the block size; a request that cannot fit even on one thread is refused before any
  work.

  Speed vs. burst tolerance: a solve streams the whole segment through
  memory several times, so 256 MiB segments saturate the memory bus at a few threads,
  while cache-sized segments (--segment 8..32) scale further. The price: one segment can
  lose at most level%% of its size in one contiguous run (5%% of 256 MiB = 13 MiB, 5%% of
  8 MiB = 0.4 MiB); scattered damage is unaffected. Smaller blocks (--block) make a
  damaged byte cost less recovery capacity at the price of a larger CRC index.

  dulo never writes recovery data into an .enc archive: the archive's MAC covers those
  bytes, so only the encrypting app can embed them. Creating <archive>.enc.recovery next
  to one is fine and protects the whole archive, MAC included.
)";

// Argument: the automatic thread cap of verify.
constexpr const char* kVerifyHelp = R"(verify - check a file against its recovery data

  dulo verify [options] <file | file.recovery | file.enc>

  -r, --recovery <file>      the recovery file, when it is not <file>.recovery next to the
                             file - kept elsewhere, or under another name. A file-name
                             mismatch is then only a warning: you said which file it is for.
  -f, --force                verify even when the recovery file was made for another file name
      --shift <bytes>        how many bytes are missing from the start of the file (negative:
                             how many extra bytes precede the protected data). Default:
                             worked out from the file itself.
      --no-gap-scan          do not search for data cut out of the middle (see below)
      --exhaustive           lift every limit on that search - for irreplaceable data only,
                             it can run for days (see "help repair")
  -t, --threads <1-64>       reader threads (default: automatic; one per free core, at most %u)
      --sha256               also print the file's SHA-256
  -q, --quiet                no progress line

  Every block is checked against the CRC32 index; damaged recovery blocks are reported as
  well. A file that is shorter than the protected data is lined up first (a loss at the
  start, at the end, or cut out of the middle are told apart by checking the blocks
  themselves) and the missing blocks are reported as damage - repair rebuilds them.
  Exit code 0: intact, 6: damaged but repairable, 7: damaged beyond the recovery data.
)";

// Argument: the memory the thread plan counts for the repair of a 1 GiB file
// in 256 MiB segments, in segments.
constexpr const char* kRepairHelp = R"(repair - repair a damaged file from its recovery data

  dulo repair [options] <file | file.recovery | file.enc>

  -o, --output <file>        write the repaired copy here and leave the damaged file untouched
                             (default: the repaired file replaces <file>, the damaged original
                             is kept as <file>.damaged)
      --in-place             patch the damaged file directly - no copy, no .damaged backup;
                             fastest for huge files; only checksum-verified blocks are written
      --no-backup            delete the .damaged original once the repaired file verifies
  -r, --recovery <file>      the recovery file, when it is not <file>.recovery next to the file
      --from <file>          another damaged copy of the same file; good blocks are taken
                             from it before the recovery data is touched (repeatable)
      --shift <bytes>        bytes missing from the start of the file (see "help verify")
      --no-gap-scan          do not search for data cut out of the middle (see below)
      --exhaustive           lift every limit on that search - for irreplaceable data only,
                             it can run for days (see below)
      --no-pad               do not rebuild a missing start or end; fail instead
  -f, --force                repair even when the recovery file was made for another file name
  -t, --threads <1-64>       repair threads (default: automatic, within the memory budget)
  -m, --memory <MiB>         RAM the parallel path may use (default: half of the physical RAM)
  -q, --quiet                no progress line

  Rebuilt blocks are verified against the CRC32 index, damaged recovery blocks are
  regenerated, and the repaired file is verified again before it replaces anything.
  Exit code 7 when the damage exceeds the recovery data.

  The automatic thread count takes the cores the work can use within the memory budget,
  counting what the codec needs for the container's blocks: about %.1f x the segment size
  in all for 256 MiB segments. Recovery data whose blocks need more memory than this
  machine has is refused before anything is changed.

MORE THAN ONE DAMAGED COPY
  Two copies of a file rarely rot in the same places, and the CRC32 index says, per
  block, which copy is good - so --from merges them. Blocks taken from another copy
  cost no recovery data at all, and what is left over goes to the recovery data as
  usual; often nothing is left. Two copies each damaged well past the level can come
  out perfect between them.

  The other copies need NO recovery data of their own, may be named anything, and are
  each lined up against the container separately - a second copy is quite capable of
  being displaced differently from the first. Nothing is trusted: a block is taken only
  when it matches the index checksum, so a wrong or unrelated file contributes nothing
  rather than damage. Repeat --from for as many copies as you have.

MISSING DATA: A LOST START, A LOST END, OR CUTS TAKEN OUT OF THE MIDDLE
  A file that is shorter than the protected data is restored to its full length: the
  missing bytes are treated as damaged blocks and rebuilt from the recovery data, as long
  as the loss stays within one segment's capacity (level%% of the segment size, see
  "help create").

  Bytes cut out of the MIDDLE are the awkward case, because a cut moves everything after
  it: the bytes are not merely wrong, they are at the wrong offsets, and a file that has
  lost one byte from the middle reads as damaged from that point to the end. dulo finds the
  cuts - where each one is and how many bytes it took - and then only the blocks a cut
  actually punched through count as damage. Several cuts are fine.

  That search is the one part of dulo whose cost is not known in advance: it is roughly one
  block checksummed per byte that is missing, so it is quick when a little is gone and
  slower when a lot is. It only ever runs when a lost start or a lost end does not explain
  the file, it says so when it starts, it shows progress, Ctrl+C stops it, and it is never
  attempted when more is missing than the recovery data could rebuild anyway. Use
  --no-gap-scan to skip it, or --shift when you already know the answer.

A FILE THAT GREW
  Damage does not only remove bytes. An editor adds a UTF-8 BOM, a tagger writes an ID3
  header, a carving tool hands back whole clusters with the next file's slack on the end, a
  resumed download writes a range twice - and the file is now LONGER than the data it is
  supposed to be. Bytes added at either end cost nothing: dulo sees where the protected
  region really starts and ends, says so, and writes the repaired file without them,
  spending no recovery data at all, at any level.

  Bytes added in the MIDDLE displace everything after them exactly as a cut does, and so
  does a file that lost bytes at one end and gained them at the other - which can even come
  out at precisely the right length. The file's own length is no help in either case, so
  dulo searches for the displacement in both directions, bounded by what the recovery data
  could repair and by a time limit. A stretch of plain damage costs that search next to
  nothing: dulo first checks whether the file lines up again after it. It announces itself,
  shows progress and stops on Ctrl+C like the one above, and --no-gap-scan skips both.

  A verdict of NOT repairable is never given on the sample's word alone: a file that was not
  walked is walked now, thoroughly, and verified again. A chunk moved a short way within the
  file - cut out and put back a little further on - can hide between the blocks dulo samples;
  in a file of many segments it can still cost one segment more than it can rebuild, and the
  verdict is what shows it.

WHEN THE DATA IS IRREPLACEABLE: --exhaustive
  The searches above are bounded so that an ordinary verify stays quick: a time limit, a
  largest displacement (the file's length, at most 256 MiB), a cap on how often a search may
  come up empty before dulo gives up, and a sample in place of reading every block first.
  --exhaustive lifts all of them. The whole file is walked block by block before anything is
  concluded, every failing stretch is searched however short, any displacement up to the
  file's own size is tried, and nothing gives up early.

  On a large file that is badly damaged that can take hours, days or weeks, reading the file
  over and over. It shows how far through the file it is and stops on Ctrl+C, but it cannot
  say in advance how long it will take - there is no limit left to estimate from. Nor can it
  make damage repairable that the recovery data cannot cover: it only makes sure no cut,
  insertion or moved chunk is missed for want of trying. Use it when the data is worth more
  than the wait, and after an ordinary run has said NOT repairable.

.ENC ARCHIVES
  An .enc archive with embedded recovery data is repaired without its password: dulo works
  on the bytes only, it never decrypts. This is deliberately more than the apps offer -
  they repair while decrypting, so they need the password. The archive itself still does:
  open the repaired archive with its password, and the app's MAC check confirms the repair.
  An .enc whose END is missing cannot be helped: the recovery data sits there.
)";

// Argument: the SHA-256 routine in use.
constexpr const char* kHashHelp = R"(hash - SHA-256 a file, or write and check a .sha256 sidecar

  dulo hash [options] <file>...

  -w, --write                also write <file>.sha256 beside each file
  -c, --check                check instead: each <file> against <file>.sha256, or, when the
                             argument is a .sha256 file, every entry listed in it
  -o, --output <dir>         with --write, put the .sha256 files here
  -q, --quiet                no progress line

  The line is the one every checksum tool speaks - the digest, two spaces, the file name -
  so a .sha256 written here verifies with sha256sum, "shasum -a 256" or Get-FileHash, and
  theirs verify here. Recovery data proves a file is the one it was made for and repairs it;
  a hash is the short form you can write down, paste in a mail or compare by eye.

  Exit code 6 when a checksum does not match (0 when all of them do).
  The digest runs on the CPU's SHA instructions where it has them (%s here).
)";

// Takes no arguments, yet it still passes through format, so a percent sign added to the wording
// must be doubled; a single one would start a conversion with no argument behind it. The same
// holds for the three texts below. The string is raw, so line breaks and columns print exactly as
// typed and a backslash would print as itself. The line end before the closing delimiter belongs
// to the text and is needed: Console::text adds none, and without it whatever the terminal shows
// next would continue on the last help line.
constexpr const char* kInfoHelp = R"(info - describe the recovery data of a file

  dulo info [options] <file | file.recovery | file.enc>

  -r, --recovery <file>      the recovery file, when it is not <file>.recovery next to the file
      --segments             list every segment (offset, blocks, recovery blocks, seed attempt)
      --exhaustive           line the file up with every search limit lifted (see "help repair")
)";

// The two usage lines reflect that the container can be named as the plain argument or by
// --recovery alone. The exit codes share their numbers with verify but speak of something else: 6
// means damaged recovery blocks here, where verify means a damaged file that can be repaired. Code
// 2 is the one outcomeOf returns for an exception that is not a usage error. The wording treats
// index and block damage differently because one SHA-256 over the whole index shows that something
// differs but not where, while a checksum per recovery block singles out the bad ones and leaves
// the others usable.
constexpr const char* kScrubHelp = R"(scrub - check the recovery data itself

  dulo scrub [options] <file.recovery | file | file.enc>
  dulo scrub [options] --recovery <file>

  -r, --recovery <file>      the recovery file to check, under any name; no <file> needed
  -t, --threads <1-64>       reader threads (default: automatic)
      --segments             list every segment
  -q, --quiet                no progress line

  Checks the container's own bytes and nothing else: the header and segment table by their
  crc32, the whole index by its SHA-256, and every recovery block against its checksum.
  THE PROTECTED FILE IS NOT NEEDED and is never read - point scrub at a .recovery file on
  its own if that is all you have.

  This is the check worth running on a schedule. Recovery data is the copy that sits
  untouched for years, and the damage worth knowing about is the damage you find before
  the original fails, not on the day it does. Damaged recovery blocks cost capacity but
  not correctness - what is left still repairs, just less - and a repair regenerates them
  as it goes; creating the recovery data afresh is the cleaner fix.

  A damaged INDEX is different: the segment table and the checksum index are hashed as one
  SHA-256, so any damage there is fatal to the whole container. That is a property of the
  format, and knowing early is the only defence.

  Exit code 0: intact, 6: some recovery blocks damaged, 7: nothing usable left,
  2: the container itself cannot be read.
)";

// The two options named here are the two values dispatch hands to runSelfTest, so an option added
// to that call needs a line here as well. The list of file shapes is plain prose that nothing ties
// to the checks themselves; it has to be kept in step by hand. Codes 6 and 7 are left out although
// the run damages files, since that damage is part of the check and not a verdict on a file of the
// user's.
constexpr const char* kSelfTestHelp = R"(selftest - round-trip checks on temp files

  dulo selftest [--dir <tempdir>] [--verbose]

  Creates, damages, verifies and repairs files of many shapes (2-byte file, 1-byte tail,
  short tail, multi-segment, forced block size, level 1 and 50, damaged recovery blocks,
  damage beyond R, truncation at both ends, an embedded container) through the same code
  the commands use. Exit code 0 or 2.
)";

// The options cover the eight values runBenchCommand copies into BenchOptions. Those that work as
// for create are only named, on one line, so their ranges and defaults are stated once, in
// kCreateHelp, and a change there serves both texts. The default size is typed into the wording
// and not filled in from a constant, so it must be edited along with the default itself. It is
// given in MiB, the unit of the option, although runBenchCommand passes bytes on.
constexpr const char* kBenchHelp = R"(bench - measure one configuration

  dulo bench [options]

      --size <MiB>           test file size (default: 1024)
  -l, --level, -s, --segment, -b, --block, -t, --threads, -m, --memory   as for create
      --dir <tempdir>        where the test files go (default: the temp directory)
      --keep                 keep the test files

  Reports create / verify / repair throughput and the peak RSS, beside the memory the
  thread plan counts for the same work.
)";

}  // namespace

// The topic only selects a text and is never printed, so it needs no terminating zero, which a
// string_view does not promise. For "dulo help hash", dispatch passes the input word "hash"
// through printHelp, commandOf turns it into Cmd::Hash, and kHashHelp is filled with the name of
// the SHA-256 routine. The caller supplies all the facts on every call, though only hash and the
// general text read them. The result is a string of its own and holds no pointer into `facts`.
std::string helpText(std::string_view topic, const HelpFacts& facts) {
  // Each case returns, so none runs on into the next. Because of the default, a compiler does not
  // usually warn about an enumerator without a case: a new command shows the general help until it
  // gets a text and a case here.
  switch (commandOf(topic)) {
    // A worked case for the numbers typed into this text: 256 MiB in 4 KiB blocks would be 65,536
    // blocks, over the 60,000 limit, so the automatic size is 8 KiB, giving 32,768 blocks. At
    // level 5 that is 1,638.4, rounded up to 1,639, plus 2, so R is 1,641. Less the two spare
    // blocks, 1,639 blocks of 8 KiB may be lost, about 12.8 MiB, which the text rounds to 13 MiB.
    // A change to the block rule or the defaults has to be carried into these figures by hand.
    case Cmd::Create:
      // The order matters and a swap would still compile: the first figure fills "%.1f x the
      // segment size", the second "%.0f x the block size". Both conversions expect a double, and
      // an integer passed in its place would be undefined behavior in printf. The first keeps one
      // decimal, so 2.54 would print as 2.5; the second rounds to a whole number, so 4.6 would
      // print as 5.
      return format(kCreateHelp, createSegmentsOfMemory(), createBlocksOfMemoryAtTwoBlocks());
    // The cap is filled in from the constant, so the help follows when it changes. "%u" expects an
    // unsigned int; a wider type for the constant needs another conversion in the text.
    case Cmd::Verify: return format(kVerifyHelp, kCheckThreadCap);
    // One figure only, for the "%.1f x the segment size" in the paragraph on the automatic thread
    // count. At a value of 2.5, a 256 MiB segment would mean about 640 MiB in all. The other
    // percent signs in this long text are doubled and take no argument.
    case Cmd::Repair: return format(kRepairHelp, repairSegmentsOfMemory());
    // The name comes from sha256Implementation() by way of printHelp, so this text can differ from
    // one machine to another. "%s" reads a C string, hence c_str(); the pointer stays valid
    // because `facts` outlives the call.
    case Cmd::Hash: return format(kHashHelp, facts.sha256Routine.c_str());
    // This and the next three texts contain no percent sign at present, so format gives them back
    // unchanged. Returning the constants directly would print the same today, but a "%%" written
    // into one later, by the rule the other texts follow, would then show as two signs.
    case Cmd::Info: return format(kInfoHelp);
    case Cmd::Scrub: return format(kScrubHelp);
    case Cmd::SelfTest: return format(kSelfTestHelp);
    case Cmd::Bench: return format(kBenchHelp);
    // Takes an empty topic, as when dulo is started without a command or input, and whatever else
    // commandOf maps to none of the cases above. dispatch returns 0 after printHelp whichever text
    // was chosen, so landing here is not reported as an error.
    default:
      // Version first, then system and architecture, in the order of the three "%s" in the title
      // line. All three are strings, so a swapped pair would compile and simply print in the wrong
      // places.
      return format(kGeneralHelp, facts.version.c_str(), facts.os.c_str(), facts.arch.c_str());
  }
}

}  // namespace dulo
