// The program's command line on its way to the toolkit's parser, and the
// files in it on their way to the list. Given bytes, the toolkit converts
// each argument in the locale's encoding and drops one that does not convert
// (a file name that is not UTF-8) with a warning on standard error; these
// words carry such bytes through the parser instead. Windows hands the
// program its command line as wide text, so this is for the other systems'
// main. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

namespace dulo {

// Every argument as text: UTF-8 as it is, any other byte as a character
// reserved for it (the toolkit's own scheme for such file names).
std::vector<wxString> commandLineWords(int argc, char** argv);

// The bytes of an argument that came through commandLineWords (on Windows,
// its UTF-8 form).
std::string argumentBytes(const wxString& word);

}  // namespace dulo
