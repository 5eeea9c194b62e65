#include "console/console_sink.h"

#include <algorithm>
#include <cerrno>

#include "console/console_text.h"
#include "engine/io/sysinfo.h"
#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo {

Console con;

Console::Console() : Console(stdout, stderr, sysinfo::stdoutIsTerminal()) {}

Console::Console(std::FILE* out, std::FILE* err, bool isTerminal)
    : out_(out), err_(err), isTerminal_(isTerminal) {}

void Console::put(std::FILE* stream, const std::string& text) {
  errno = 0;
  const bool written = writeText(stream, text);
  int& failure = stream == out_ ? outFailure_ : errFailure_;
  // A stream that reports an error without a number still failed.
  if (!written && failure == 0) failure = errno != 0 ? errno : EIO;
}

void Console::endProgressLine() {
  if (midLine_) {
    put(out_, "\n");
    midLine_ = false;
    lastWidth_ = 0;
  }
}

void Console::line(const std::string& text) {
  endProgressLine();
  // The next report of the phase is shown again, even at the same percentage,
  // so the display does not end above the line just printed.
  lastPercent_ = -1;
  put(out_, text + "\n");
}

void Console::warn(const std::string& text) {
  endProgressLine();
  lastPercent_ = -1;
  put(err_, "Warning: " + text + "\n");
}

void Console::text(const std::string& text) { put(out_, text); }

int Console::finish(int code) {
  put(out_, "");
  put(err_, "");
  if (outFailure_ != 0) {
    put(err_, "Error: write error on standard output: " + systemErrorText(outFailure_) + "\n");
    return 2;
  }
  return errFailure_ != 0 ? 2 : code;
}

void Console::progress(const char* label, std::uint64_t done, std::uint64_t total) {
  // In 128 bits: the alignment search counts steps, not bytes, and a count
  // times 100 must not wrap.
  const int percent =
      total == 0 ? 100
                 : static_cast<int>(std::min<unsigned __int128>(
                       static_cast<unsigned __int128>(done) * 100 / total, 100));
  int previous = lastPercent_;
  if (!hasLabel_ || label_ != label) {
    endProgressLine();
    label_ = label;
    hasLabel_ = true;
    lastPercent_ = -1;
    previous = -1;
    // A phase that is finished at its first report shows nothing.
    if (percent == 100) {
      lastPercent_ = 100;
      return;
    }
  } else {
    if (percent == lastPercent_) return;
    if (percent == 100 && lastPercent_ < 0) {
      lastPercent_ = 100;
      return;
    }
    if (percent == 100 && !isTerminal_) {
      put(out_, format("%s: %d%%\n", label, percent));
      lastPercent_ = 100;
      return;
    }
  }
  writeProgress(label, percent, previous);
  lastPercent_ = percent;
}

void Console::writeProgress(const char* label, int percent, int previous) {
  if (!isTerminal_) {
    // A file or a pipe gets one line per ten percent; -1 counts as 0.
    if (previous / 10 != percent / 10) put(out_, format("%s: %d%%\n", label, percent));
    return;
  }
  const std::string text = format("%s: %d%%", label, percent);
  const std::size_t width = text.size();
  // Pad with spaces so a shorter text wipes out the rest of a longer one.
  const std::size_t pad = lastWidth_ > width ? lastWidth_ - width : 0;
  put(out_, "\r" + text + std::string(pad, ' '));
  lastWidth_ = width;
  midLine_ = true;
  if (percent == 100) {
    put(out_, "\n");
    midLine_ = false;
    lastWidth_ = 0;
  }
}

}  // namespace dulo
