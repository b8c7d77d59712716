// Token constants shared by the scorers, the decoder and the Python binding.
//
// The strings have internal linkage on purpose: every source file that
// includes this header gets its own copy, built by that file's static
// initialisation, so no file depends on another file's initialisation order.
// They are never modified and may be read from any thread.
#pragma once

#include <string>

static const std::string START_TOKEN = "<s>";
static const std::string UNK_TOKEN = "<unk>";
static const std::string END_TOKEN = "</s>";

// Returned by Scorer::get_log_cond_prob for an n-gram with a word outside the
// model's vocabulary.
static constexpr double OOV_SCORE = -1000.0;
