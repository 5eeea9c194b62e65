// How the window shows a run's outcome: the colours of the console and the
// file list, and the Result cell of each exit code. Main thread only.
#pragma once

#include <vector>

#include <wx/colour.h>
#include <wx/string.h>

namespace dulo {

struct Rgb {
  unsigned char red, green, blue;
  wxColour colour() const { return wxColour(red, green, blue); }
};

// Command lines, command descriptions, "Skipped" lines.
inline constexpr Rgb kLightGrey{192, 192, 192};
// Warnings, repairable damage.
inline constexpr Rgb kYellow{255, 255, 0};
// Unusable input, damage beyond repair, failures.
inline constexpr Rgb kRed{255, 0, 0};

// `colour` as it is drawn on `background`: unchanged on a dark one; on a
// light one the same hue made dark enough to read (yellow or light grey on
// white would be all but invisible).
wxColour readableOn(const wxColour& colour, const wxColour& background);

struct ResultLook {
  const char* text;
  bool normal;  // the system's window-text colour; otherwise `colour`
  Rgb colour;
};

// The Result cell and row colour of a task's exit code.
ResultLook resultFor(int code);

// The Result cell of a row the user chose to skip, and of a recovery file
// create leaves out.
inline constexpr const char* kSkippedResult = "Skipped";
inline constexpr const char* kRecoveryDataResult = "Recovery data";

// Every Result text that does not name a file, for the column's width.
std::vector<wxString> fixedResultTexts();

}  // namespace dulo
