/*
 * Draws stars under a 100-column ruler in proportion to done/total, writes only the new stars and
 * flushes after each write, and completes the row exactly once.
 */
#include "lm/progress_bar.h"

#include <ostream>
#include <string>

namespace lm {

ProgressBar::ProgressBar(std::ostream *out, uint64_t total) : out_(out), total_(total) {
  if (out_) {
    *out_ << "----5---10---15---20---25---30---35---40---45---50---55---60---65---70---75---80---85---90---95--100\n";
    out_->flush();
  }
}

ProgressBar::~ProgressBar() {
  try {
    Finish();
  } catch (...) {
  }
}

void ProgressBar::Set(uint64_t done) {
  if (!out_ || !total_ || finished_) return;
  if (done > total_) done = total_;
  // Integer percent: done 37 of total 200 gives 18 stars, and capping done at total keeps the
  // count at most 100.
  const unsigned target = static_cast<unsigned>(done * 100 / total_);
  if (target > stars_) {
    *out_ << std::string(target - stars_, '*');
    out_->flush();
    stars_ = target;
  }
}

void ProgressBar::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!out_ || !total_) return;
  if (stars_ < 100) *out_ << std::string(100 - stars_, '*');
  *out_ << '\n';
  out_->flush();
}

}  // namespace lm
