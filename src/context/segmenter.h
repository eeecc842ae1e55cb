#pragma once
// The word segmenter behind the screen terms: cppjieba's cutting (the dictionary's most probable
// path, its hidden-Markov model for runs the dictionary does not cover) and its TF-IDF keywords,
// answering word for word and weight for weight as cppjieba's own classes do, but over a compact
// copy of the dictionary, the IDF table and the stop words. cppjieba holds each dictionary word
// as a record of its own (runes, weight, tag string) under a trie with a hash map per node, about
// a hundred megabytes; here the trie is a few flat arrays and the tables are sorted byte runs,
// a tenth of that. The texts it is built from are read once and can be freed afterwards.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "context/screen_terms.h"

namespace tq::screen_terms {

class Segmenter {
 public:
  // The text of one of cppjieba's dictionary files by its name ("jieba.dict.utf8", "idf.utf8",
  // "stop_words.utf8"), or why it cannot be had. It may be called from a second thread.
  using ReadDictionary =
      std::function<base::Result<std::string, std::string>(std::string_view name)>;

  // Builds from the three texts `read` gives and the hidden-Markov model's file at
  // `hmm_model_path`, which cppjieba reads itself (and aborts on when it is malformed, so the
  // caller hands over only a checked file). A text that does not parse is an error.
  static base::Result<std::unique_ptr<Segmenter>, std::string> build(
      const ReadDictionary& read, const std::string& hmm_model_path);

  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Whether `word` is a word of the dictionary (or was added).
  bool knows(std::string_view word) const;

  // Adds `word` with `tag` and the dictionary's median weight, as cppjieba's user words.
  void add_word(std::string_view word, std::string_view tag);

  // The `top` heaviest keywords of `text` (valid UTF-8), of the given tags only when `tags` is
  // set: with tags, all keywords are ordered first and then filtered, as cppjieba's extractor
  // orders a list asked for in full.
  std::vector<WeightedKeyword> extract(const std::string& text, std::size_t top,
                                       const std::unordered_set<std::string_view>* tags) const;

 private:
  struct Impl;
  explicit Segmenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::screen_terms
