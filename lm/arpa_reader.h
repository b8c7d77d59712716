// The grammar of ARPA text, piece by piece, over a FileReader: the counts
// of the data section, section headers, the fields of one n-gram line and \end\. The
// caller drives the order of the pieces and stores what they return; the
// functions throw lm::FormatLoadException subclasses with the reference
// library's texts and leave the reader where the fault was found, so the
// caller can append the byte offset. One thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "lm/file_reader.h"

namespace lm {

// Skips blank and "#" comment lines, expects "\data\", then reads
// "ngram N=C" lines up to and including the blank line after them.
void ReadArpaCounts(FileReader &in, std::vector<uint64_t> &counts);

// Skips blank lines and expects the header "\N-grams:".
void ReadNgramHeader(FileReader &in, unsigned n);

// The log10 probability that starts an n-gram line and the tab after it.
// A positive probability is refused.
float ReadNgramProb(FileReader &in);

// After the last word of a unigram or middle-order line: the optional
// backoff and the end of the line. Absent or zero backoffs come back as -0.0.
float ReadNgramBackoff(FileReader &in);

// After the last word of a highest-order line: the end of the line (a zero
// backoff there is tolerated).
void ReadLongestEnd(FileReader &in);

// Skips blank lines, expects "\end\", and refuses anything but blank lines
// after it.
void ReadArpaEnd(FileReader &in);

}  // namespace lm
