// Text progress bar of 100 stars under a ruler line, drawn while a file is
// read. Owned by the reader that advances it; one thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace lm {

class ProgressBar {
 public:
  // Draws the ruler at once when `out` is set; a null stream or a zero total
  // draws nothing further.
  ProgressBar(std::ostream *out, uint64_t total);
  ~ProgressBar();

  void Set(uint64_t done);
  // Completes the row of stars (no-op when nothing is drawn).
  void Finish();

 private:
  std::ostream *out_;
  uint64_t total_;
  unsigned stars_ = 0;
  bool finished_ = false;
};

}  // namespace lm
