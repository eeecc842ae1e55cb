#pragma once
// The words a take is likely to contain: the user's dictionary terms seen on screen, then nouns and
// names that stand out in the text around the cursor, found by a Chinese word segmenter with
// part-of-speech tags and TF-IDF weights, built once per process from compiled-in dictionaries.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/context.h"

namespace tq::screen_terms {

// One keyword that passed the filters, before the final ordering.
struct KeywordCandidate {
  std::string text;
  std::size_t last_offset = 0;  // byte offset of its last occurrence in the text; 0 when none
  double weight = 0;
};

struct HotwordSplit {
  std::vector<std::string> terms;
  std::vector<std::string> glossary_order;
  std::size_t glossary_on_screen = 0;
};

// Drops invisible and control characters, folds runs of spaces and of repeated punctuation, and
// removes lines that only hold a time or a date, repeated lines and runs of blank lines.
std::string clean_text(std::string_view text);

// The record's window text when it has any, else the text around the field and the cursor.
std::string environment_text(const context_capture::DictationContext& record);

// The glossary's terms (trimmed, case-insensitive repeats skipped) ranked by position and by how
// often they occur in `text`, best first.
std::vector<std::string> match_glossary_terms(const std::vector<std::string>& glossary,
                                              std::string_view text, bool non_blocking);

// At most `limit` nouns and names of `text` by TF-IDF weight, none of them a glossary term.
// With `non_blocking` and the segmenter not built yet: nothing, at once.
std::vector<std::string> extract_screen_keywords(std::string_view text,
                                                 const std::vector<std::string>& glossary,
                                                 std::size_t limit, bool non_blocking);

// One word the keyword extractor weighed, with its part-of-speech tag.
struct WeightedKeyword {
  std::string word;
  std::string tag;
  double weight = 0;
};

// Every word of `text` the extractor weighs, in its order (heaviest first), before the filters
// of extract_screen_keywords: the segmenter's whole answer for a text. Builds the segmenter when
// needed; empty when it cannot be built.
std::vector<WeightedKeyword> weighted_keywords(std::string_view text);

// Weight descending, then the later last occurrence, then the longer text, then byte order.
bool compare_candidates(const KeywordCandidate& a, const KeywordCandidate& b);

// The glossary terms on screen followed by up to 20 keywords, and the whole glossary ranked.
HotwordSplit split_hotwords(const std::vector<std::string>& glossary, std::string_view text,
                            bool non_blocking);

// Builds the segmenter unless it is built (waiting for a build another thread runs). The error
// says why the dictionaries could not be loaded; terms then come from the glossary only.
base::Result<void, std::string> warm_up();

// The one-time build behind warm_up and every blocking use; a later call gives the first
// outcome again without rebuilding.
base::Result<void, std::string> init_segmenter();

// Set once the segmenter has been built.
bool segmenter_warm();

}  // namespace tq::screen_terms
