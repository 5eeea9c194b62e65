/*
 * Checks the one-line text that fingerprint() makes of an Options record. Each table row starts
 * from default Options, lets its function change some fields and compares the whole line, so a
 * moved, missing or extra field fails. A changed default shows up in several rows at once.
 */
#include "commands/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

namespace dulo {
namespace {

struct Case {
  const char* what;
  std::function<void(Options&)> fill;
  const char* expected;
};

// Bars separate five texts, eight comma-separated numbers, the --from values, each ended by a
// semicolon, and 13 flag digits; a further file follows after one more bar.
const Case kCases[] = {
    {"default record", [](Options&) {}, "|||||-1,-1,-1,0,0,1024,0,0||0000000000000"},
    {"texts, a negative given shift, two flags and a further file",
     [](Options& o) {
       o.command = "verify";
       o.input = "/f.bin";
       o.shift = -4096;
       o.shiftSet = true;
       o.force = true;
       o.quiet = true;
       o.files = {"/g.bin"};
     },
     "verify|/f.bin||||-1,-1,-1,0,0,1024,-4096,1||0001001000000|/g.bin"},
    {"two --from copies",
     [](Options& o) { o.from = {"a", "b"}; },
     "|||||-1,-1,-1,0,0,1024,0,0|a;b;|0000000000000"},
    {"a given shift of 0 differs only in its flag",
     [](Options& o) { o.shiftSet = true; },
     "|||||-1,-1,-1,0,0,1024,0,1||0000000000000"},
    {"every text and number in its place",
     [](Options& o) {
       o.command = "create";
       o.input = "in";
       o.output = "out";
       o.recovery = "rec";
       o.dir = "dir";
       o.level = 20;
       o.segment = 64;
       o.block = 4;
       o.threads = 3;
       o.memory = 512;
       o.size = 8;
     },
     "create|in|out|rec|dir|20,64,4,3,512,8,0,0||0000000000000"},
    {"each flag in its position",
     [](Options& o) {
       // These six flags and the seven of the next row give complementary digits, so together they
       // set each of the 13 positions once.
       o.noPad = true;
       o.exhaustive = true;
       o.inPlace = true;
       o.segments = true;
       o.verbose = true;
       o.write = true;
     },
     "|||||-1,-1,-1,0,0,1024,0,0||1010100101010"},
    {"the other flags",
     [](Options& o) {
       o.noGapScan = true;
       o.force = true;
       o.noBackup = true;
       o.quiet = true;
       o.keep = true;
       o.sha256 = true;
       o.check = true;
     },
     "|||||-1,-1,-1,0,0,1024,0,0||0101011010101"},
};

TEST(Fingerprint, RendersEveryFieldInItsPlace) {
  for (const Case& c : kCases) {
    Options options;
    c.fill(options);
    EXPECT_EQ(fingerprint(options), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace dulo
