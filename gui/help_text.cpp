#include "gui/help_text.h"

namespace dulo {

// The bodies are laid out in fixed-pitch columns and shown without wrapping,
// so every line is kept exactly as it reads in the window.
// clang-format off
const std::array<HelpSection, 9> HELP{{
    {"What this does",
     "dulo protects a file against damage. It writes a companion file - <file>.recovery - holding\n"
     "error-correction data, and later checks every block of the original against it and rebuilds\n"
     "whatever has been lost.\n"
     "\n"
     "It is worth having for anything that has to survive storage rather than merely be copied:\n"
     "archives, photo libraries, backups, anything on a disk that will be read again in ten years."},
    {"The commands",
     "Create recovery data   Writes <file>.recovery next to each file. Keep the two together - on\n"
     "                       the same disk, or better still on a different one.\n"
     "\n"
     "Verify                 Checks every block against the recovery data and reports what is\n"
     "                       damaged, without changing anything.\n"
     "\n"
     "Repair                 Rebuilds whatever is damaged or missing. By default the repaired file\n"
     "                       replaces the original and the damaged one is kept as <file>.damaged.\n"
     "\n"
     "Check recovery data    Checks the recovery data itself. The protected file is not needed and\n"
     "                       is never read - point this at a .recovery file on its own. This is the\n"
     "                       one worth running on a schedule: recovery data sits untouched for years,\n"
     "                       and the damage worth finding is the damage you find before you need it.\n"
     "\n"
     "SHA-256                Hashes a file, or writes and checks a .sha256 sidecar in the format\n"
     "                       sha256sum, shasum -a 256 and Get-FileHash all speak.\n"
     "\n"
     "Info                   Says what a container protects and how."},
    {"Finding the recovery data",
     "Verify, Repair, Check recovery data and Info look for <file>.recovery next to the file first,\n"
     "then among the other files in the list - so recovery data kept in another folder, or under\n"
     "another name, is found as long as it is in the list too. A file and its recovery file both in\n"
     "the list are one job, not two.\n"
     "\n"
     "When it is nowhere to be found, the window asks you to locate it (Settings can turn that off),\n"
     "and remembers the answer until the file is removed from the list. The command line shows such\n"
     "a pairing as --recovery <file>."},
    {"Damage it can undo",
     "Ordinary corruption - bit rot, a bad sector - is what the redundancy is for.\n"
     "\n"
     "Beyond that, dulo also handles a file whose BYTES HAVE MOVED, which defeats a plain checksum\n"
     "entirely: a lost start or end, bytes cut out of the middle, or bytes inserted into it. Removing\n"
     "even one byte from the middle shifts everything after it, so every later block fails its\n"
     "checksum; dulo finds where the cut is and how big it was, and only the blocks it actually\n"
     "punched through count as damage.\n"
     "\n"
     "Junk added at either end costs nothing at all to undo - no recovery data is spent."},
    {"Redundancy level",
     "The percentage of the file size spent on recovery data, and roughly the proportion of it that\n"
     "can be lost and rebuilt. 5% is the default and is a sensible choice for storage that is merely\n"
     "old. Raise it for media you do not trust; 50% is the maximum.\n"
     "\n"
     "The cost is space: at 5%, a 1 GB file gets a 50 MB companion."},
    {"More than one damaged copy",
     "Two copies of a file rarely rot in the same places, and the index says per block which copy is\n"
     "good - so Repair's \"Other damaged copies\" takes good blocks from them before spending any\n"
     "recovery data. The other copies need no recovery data of their own and may be named anything.\n"
     "\n"
     "Nothing is trusted: a block is taken only when it matches the checksum, so an unrelated file\n"
     "contributes nothing rather than damage."},
    {"Simple and advanced",
     "The window opens showing the options most people want. Advanced options reveals the rest -\n"
     "thread counts, memory budget, block and segment sizes, and the alignment controls.\n"
     "\n"
     "Every option here is an option of the command-line tool, with the same name and the same\n"
     "range. Hover any control to see what it does and which flag it is."},
    {"The command line box",
     "It shows the command that does exactly what this window is about to do, and updates as you\n"
     "change anything. Copy it to script the same job, to repeat it on another machine, or simply to\n"
     "learn the command-line tool from the window.\n"
     "\n"
     "dulo and this window are one program: the same code does the work, so the results are identical\n"
     "down to the byte."},
    {"Where the files go",
     "Create   <file>.recovery, beside the file unless you choose a folder.\n"
     "Repair   the repaired file replaces the original; the damaged one is kept as <file>.damaged,\n"
     "         unless you set an output file or ask for the backup to be deleted.\n"
     "SHA-256  <file>.sha256, if you ask for the sidecar.\n"
     "\n"
     "Nothing else is written apart from your settings, if you change any - one small file in your\n"
     "user profile. Nothing goes in the registry, and no administrator rights are needed."},
}};
// clang-format on

}  // namespace dulo
