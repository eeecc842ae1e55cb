#include "context/segmenter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <utility>

// cppjieba's headers need one another in this order; DictTrie.hpp brings the weights' bounds,
// not the dictionary trie itself, which is not used.
#include "cppjieba/DictTrie.hpp"
#include "cppjieba/HMMModel.hpp"
#include "cppjieba/HMMSegment.hpp"
#include "cppjieba/PosTagger.hpp"
#include "cppjieba/PreFilter.hpp"
#include "cppjieba/Unicode.hpp"

namespace tq::screen_terms {
namespace {

using cppjieba::Rune;
using cppjieba::RuneStrArray;
using Runes = RuneStrArray::const_iterator;

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoWord = std::numeric_limits<std::uint32_t>::max();

// The lines of a text as std::getline reads them: a final line feed ends the last line.
template <class Each>
void each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The fields of a line split at each space, as cppjieba splits its dictionary lines: two spaces
// make an empty field, a space at the end none. Returns how many there are; the first
// `fields.size()` are stored.
std::size_t split_at_spaces(std::string_view line, std::array<std::string_view, 4>& fields) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    std::string_view piece =
        end == std::string_view::npos ? line.substr(start) : line.substr(start, end - start);
    if (n < fields.size()) fields[n] = piece;
    ++n;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return n;
}

// A decimal number, correctly rounded as strtod rounds it in the C locale, but whatever locale
// the process runs in (the program's window toolkit takes the user's).
std::optional<double> number(std::string_view s) {
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

base::Result<void, std::string> malformed(std::string_view file, std::size_t line) {
  return base::err(std::string(file) + ": line " + std::to_string(line) + " is malformed");
}

// Words with an optional number each, in one byte run in byte order, found through an open
// hash index of their positions: a word costs its bytes, an offset, two index slots (and its
// number), where a hash set of strings costs a node and an allocation.
class WordTable {
 public:
  // `entries` in any order; of a word given twice the later entry counts. `with_values` false
  // keeps the words alone.
  void assign(std::vector<std::pair<std::string_view, double>>& entries, bool with_values) {
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&entries](std::uint32_t a, std::uint32_t b) {
      return entries[a].first < entries[b].first;
    });
    std::size_t bytes = 0;
    for (const auto& e : entries) bytes += e.first.size();
    words_.reserve(bytes);
    ends_.reserve(entries.size());
    if (with_values) values_.reserve(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The last of a run of equal words.
      if (i + 1 < order.size() && entries[order[i + 1]].first == entries[order[i]].first) continue;
      const auto& [word, value] = entries[order[i]];
      words_.append(word);
      ends_.push_back(static_cast<std::uint32_t>(words_.size()));
      if (with_values) values_.push_back(value);
    }
    words_.shrink_to_fit();
    ends_.shrink_to_fit();
    values_.shrink_to_fit();
    std::size_t slots = 16;
    while (slots < 2 * ends_.size()) slots *= 2;
    slots_.assign(slots, 0);
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      std::size_t at = std::hash<std::string_view>{}(this->at(i)) & (slots - 1);
      while (slots_[at] != 0) at = (at + 1) & (slots - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  // The index of `word`, or none.
  std::optional<std::size_t> find(std::string_view word) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(word)&mask; slots_[at] != 0;
         at = (at + 1) & mask) {
      std::size_t i = slots_[at] - 1;
      if (this->at(i) == word) return i;
    }
    return std::nullopt;
  }

  bool contains(std::string_view word) const { return find(word).has_value(); }
  double value(std::size_t index) const { return values_[index]; }

 private:
  std::string_view at(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(words_).substr(begin, ends_[i] - begin);
  }

  std::string words_;
  std::vector<std::uint32_t> ends_;
  std::vector<double> values_;
  std::vector<std::uint32_t> slots_;  // a word's index plus one, 0 where empty
};

// A word the user added: its runes lead through these nodes, beside the dictionary's trie.
struct UserNode {
  std::map<Rune, std::unique_ptr<UserNode>> next;
  bool word = false;
  std::string tag;

  const UserNode* child(Rune r) const {
    auto it = next.find(r);
    return it == next.end() ? nullptr : it->second.get();
  }
};

// cppjieba's dictionary trie, flat: the nodes in breadth-first order, so that the children of a
// node are one sorted run of nodes, found by binary search on their runes (the root's by a table
// indexed by rune). A node that ends a dictionary word names the word's line, whose weight (the
// log of its share of all frequencies) and tag are kept per line. The user's words live in a
// small trie of their own walked beside it, and a user word wins over the dictionary's.
class Dictionary {
 public:
  // Where a walk along some runes stands in both tries; false once neither has those runes.
  struct Cursor {
    std::uint32_t node = kNoNode;
    const UserNode* user = nullptr;
    explicit operator bool() const { return node != kNoNode || user != nullptr; }
  };

  static base::Result<void, std::string> parse(std::string_view text, Dictionary& out) {
    return out.load(text);
  }

  Cursor start(Rune r) const {
    Cursor c;
    if (r < root_.size()) c.node = root_[r];
    c.user = user_root_.child(r);
    return c;
  }

  Cursor step(Cursor c, Rune r) const {
    Cursor n;
    if (c.node != kNoNode) n.node = child(c.node, r);
    if (c.user) n.user = c.user->child(r);
    return n;
  }

  // The weight of the word the walk spells, when it is one.
  std::optional<double> weight(Cursor c) const {
    if (c.user && c.user->word) return user_weight_;
    if (c.node != kNoNode && word_[c.node] != kNoWord) return weights_[word_[c.node]];
    return std::nullopt;
  }

  // The tag of the word the walk spells, when it is one.
  std::optional<std::string_view> tag(Cursor c) const {
    if (c.user && c.user->word) return std::string_view(c.user->tag);
    if (c.node != kNoNode && word_[c.node] != kNoWord) return tag_names_[tags_[word_[c.node]]];
    return std::nullopt;
  }

  Cursor find(Runes begin, Runes end) const {
    if (begin == end) return {};
    Cursor c = start(begin->rune);
    for (Runes it = begin + 1; c && it != end; ++it) c = step(c, it->rune);
    return c;
  }

  double min_weight() const { return min_weight_; }

  void add(const cppjieba::Unicode& runes, std::string_view tag) {
    if (runes.size() == 0) return;
    UserNode* n = &user_root_;
    for (Rune r : runes) {
      auto& slot = n->next[r];
      if (!slot) slot = std::make_unique<UserNode>();
      n = slot.get();
    }
    n->word = true;
    n->tag = std::string(tag);
  }

 private:
  std::uint32_t child(std::uint32_t node, Rune r) const {
    auto first = label_.begin() + first_child_[node];
    auto last = label_.begin() + first_child_[node + 1];
    auto it = std::lower_bound(first, last, r);
    return it != last && *it == r ? static_cast<std::uint32_t>(it - label_.begin()) : kNoNode;
  }

  base::Result<void, std::string> load(std::string_view text) {
    constexpr std::string_view kFile = "jieba.dict.utf8";
    // Each line: the word's bytes, its frequency, its tag.
    std::vector<std::string_view> words;
    std::vector<double> frequencies;
    std::map<std::string, std::uint8_t, std::less<>> tag_ids;
    std::size_t line_no = 0;
    base::Result<void, std::string> bad = {};
    each_line(text, [&](std::string_view line) {
      ++line_no;
      if (!bad) return;
      std::array<std::string_view, 4> f;
      std::optional<double> frequency;
      if (split_at_spaces(line, f) != 3 || !(frequency = number(f[1]))) {
        bad = malformed(kFile, line_no);
        return;
      }
      auto tag = tag_ids.find(f[2]);
      if (tag == tag_ids.end()) {
        if (tag_ids.size() > std::numeric_limits<std::uint8_t>::max()) {
          bad = base::err(std::string(kFile) + ": more than 256 tags");
          return;
        }
        tag = tag_ids.emplace(std::string(f[2]), static_cast<std::uint8_t>(tag_ids.size())).first;
        tag_names_.emplace_back(f[2]);
      }
      words.push_back(f[0]);
      frequencies.push_back(*frequency);
      tags_.push_back(tag->second);
    });
    if (!bad) return bad;
    if (words.empty()) return base::err(std::string(kFile) + ": no words");
    // The word's weight is the log of its share of all frequencies, summed in the file's order.
    double sum = 0.0;
    for (double f : frequencies) sum += f;
    weights_.resize(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) weights_[i] = std::log(frequencies[i] / sum);
    std::vector<double>().swap(frequencies);
    {
      std::vector<double> sorted = weights_;
      auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
      std::nth_element(sorted.begin(), middle, sorted.end());
      user_weight_ = *middle;
      min_weight_ = *std::min_element(sorted.begin(), sorted.end());
    }
    return build_trie(words);
  }

  // Breadth first over the words in byte order, which for UTF-8 is the order of their runes:
  // the words under one node are a run of that order, and its children split the run by the next
  // rune.
  base::Result<void, std::string> build_trie(const std::vector<std::string_view>& words) {
    for (std::string_view w : words) {
      RuneStrArray runes;
      if (!cppjieba::DecodeUTF8RunesInString(w.data(), w.size(), runes)) {
        return base::err("jieba.dict.utf8: a word is not UTF-8: " + std::string(w));
      }
    }
    std::vector<std::uint32_t> order(words.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&words](std::uint32_t a, std::uint32_t b) { return words[a] < words[b]; });
    // How far into its word each word of the order has been read.
    std::vector<std::uint16_t> read(words.size(), 0);
    struct Span {
      std::uint32_t node;
      std::uint32_t begin;
      std::uint32_t end;
    };
    std::vector<Span> level = {{0, 0, static_cast<std::uint32_t>(order.size())}};
    label_.push_back(0);
    word_.push_back(kNoWord);
    while (!level.empty()) {
      std::vector<Span> below;
      for (const Span& s : level) {
        first_child_.push_back(static_cast<std::uint32_t>(label_.size()));
        std::uint32_t i = s.begin;
        // The words that end here come first; of equal words the later line counts.
        for (; i < s.end && read[i] == words[order[i]].size(); ++i) word_[s.node] = order[i];
        Rune previous = 0;
        bool first = true;
        while (i < s.end) {
          std::string_view w = words[order[i]];
          cppjieba::RuneStrLite r =
              cppjieba::DecodeUTF8ToRune(w.data() + read[i], w.size() - read[i]);
          if (!first && r.rune <= previous) {
            return base::err("jieba.dict.utf8: words out of rune order at " + std::string(w));
          }
          first = false;
          previous = r.rune;
          std::uint32_t j = i;
          for (; j < s.end; ++j) {
            std::string_view v = words[order[j]];
            if (v.size() == read[j]) break;
            cppjieba::RuneStrLite q =
                cppjieba::DecodeUTF8ToRune(v.data() + read[j], v.size() - read[j]);
            if (q.rune != r.rune) break;
            read[j] = static_cast<std::uint16_t>(read[j] + q.len);
          }
          below.push_back({static_cast<std::uint32_t>(label_.size()), i, j});
          label_.push_back(r.rune);
          word_.push_back(kNoWord);
          i = j;
        }
      }
      level = std::move(below);
    }
    first_child_.push_back(static_cast<std::uint32_t>(label_.size()));
    first_child_.shrink_to_fit();
    label_.shrink_to_fit();
    word_.shrink_to_fit();
    tags_.shrink_to_fit();
    // The root's children by rune.
    const std::uint32_t root_first = first_child_[0];
    const std::uint32_t root_last = first_child_[1];
    if (root_last > root_first) {
      root_.assign(label_[root_last - 1] + 1, kNoNode);
      for (std::uint32_t n = root_first; n < root_last; ++n) root_[label_[n]] = n;
    }
    return {};
  }

  std::vector<std::uint32_t> first_child_;  // per node, and one past the last
  std::vector<Rune> label_;                 // per node: the rune that leads to it
  std::vector<std::uint32_t> word_;         // per node: the line of the word it ends, if any
  std::vector<std::uint32_t> root_;         // per rune: the root's child for it
  std::vector<double> weights_;             // per line
  std::vector<std::uint8_t> tags_;          // per line, into tag_names_
  std::vector<std::string> tag_names_;
  double min_weight_ = 0;
  double user_weight_ = 0;  // the median of the dictionary's weights, as cppjieba gives user words
  UserNode user_root_;
};

// The part of speech of a word the dictionary has no tag for, as cppjieba's tagger guesses it.
std::string_view guessed_tag(const RuneStrArray& runes) {
  std::size_t numerals = 0;
  std::size_t ascii = 0;
  for (std::size_t i = 0; i < runes.size() && ascii < runes.size() / 2; i++) {
    if (runes[i].rune < 0x80) {
      ascii++;
      if ('0' <= runes[i].rune && runes[i].rune <= '9') numerals++;
    }
  }
  if (ascii == 0) return cppjieba::POS_X;
  if (numerals == ascii) return cppjieba::POS_M;
  return cppjieba::POS_ENG;
}

// One keyword on its way out: its word and its count, then its weight.
struct Counted {
  std::string word;
  double weight = 0;
};

}  // namespace

struct Segmenter::Impl {
  explicit Impl(const std::string& hmm_model_path) : model(hmm_model_path), hmm(&model) {
    RuneStrArray runes;
    cppjieba::DecodeUTF8RunesInString(cppjieba::SPECIAL_SEPARATORS, runes);
    for (const auto& r : runes) separators.insert(r.rune);
  }

  cppjieba::HMMModel model;
  cppjieba::HMMSegment hmm;
  std::unordered_set<Rune> separators;
  Dictionary dictionary;
  WordTable idf;
  double idf_average = 0;
  WordTable stop_words;

  // cppjieba's MPSegment on [begin, end): every dictionary word starting at each rune, the path
  // of the greatest summed weight from the end backwards, then its words in order.
  void cut_by_dictionary(Runes begin, Runes end,
                         std::vector<std::pair<std::size_t, std::size_t>>& out) const {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    // Per rune: where its candidate words end and their weights (the least weight standing in
    // for a rune that is no word), as one flat list.
    std::vector<std::size_t> starts(n + 1);
    std::vector<std::pair<std::size_t, double>> nexts;
    nexts.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
      starts[i] = nexts.size();
      Dictionary::Cursor c = dictionary.start((begin + i)->rune);
      nexts.emplace_back(i, dictionary.weight(c).value_or(dictionary.min_weight()));
      for (std::size_t j = i + 1; j < n && (j - i + 1) <= cppjieba::MAX_WORD_LENGTH; j++) {
        if (!c) break;
        c = dictionary.step(c, (begin + j)->rune);
        if (!c) break;
        if (auto w = dictionary.weight(c)) nexts.emplace_back(j, *w);
      }
    }
    starts[n] = nexts.size();
    std::vector<double> best(n);
    std::vector<std::size_t> last(n);
    for (std::size_t i = n; i-- > 0;) {
      best[i] = cppjieba::MIN_DOUBLE;
      last[i] = i;
      for (std::size_t k = starts[i]; k < starts[i + 1]; ++k) {
        const auto& [next_pos, weight] = nexts[k];
        double val = 0.0;
        if (next_pos + 1 < n) val += best[next_pos + 1];
        val += weight;
        if (val > best[i]) {
          best[i] = val;
          last[i] = next_pos;
        }
      }
    }
    for (std::size_t i = 0; i < n; i = last[i] + 1) out.emplace_back(i, last[i]);
  }

  // cppjieba's MixSegment with its model on: the dictionary's words, and each run of single
  // runes between them cut again by the hidden-Markov model.
  void cut(Runes begin, Runes end, std::vector<cppjieba::WordRange>& out) const {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    words.reserve(static_cast<std::size_t>(end - begin));
    cut_by_dictionary(begin, end, words);
    std::vector<cppjieba::WordRange> by_model;
    for (std::size_t i = 0; i < words.size(); i++) {
      if (words[i].first != words[i].second) {
        out.emplace_back(begin + words[i].first, begin + words[i].second);
        continue;
      }
      std::size_t j = i;
      while (j < words.size() && words[j].first == words[j].second) j++;
      hmm.Cut(begin + words[i].first, begin + words[j - 1].first + 1, by_model);
      out.insert(out.end(), by_model.begin(), by_model.end());
      by_model.clear();
      i = j - 1;
    }
  }

  std::vector<std::string> words_of(const std::string& sentence) const {
    cppjieba::PreFilter pre_filter(separators, sentence);
    std::vector<cppjieba::WordRange> ranges;
    ranges.reserve(sentence.size() / 2);
    while (pre_filter.HasNext()) {
      cppjieba::PreFilter::Range range = pre_filter.Next();
      cut(range.begin, range.end, ranges);
    }
    std::vector<std::string> words;
    words.reserve(ranges.size());
    for (const auto& r : ranges)
      words.push_back(cppjieba::GetStringFromRunes(sentence, r.left, r.right));
    return words;
  }

  std::string_view tag_of(const std::string& word) const {
    RuneStrArray runes;
    if (!cppjieba::DecodeUTF8RunesInString(word, runes)) return cppjieba::POS_X;
    auto tag = dictionary.tag(dictionary.find(runes.begin(), runes.end()));
    if (!tag || tag->empty()) return guessed_tag(runes);
    return *tag;
  }
};

Segmenter::Segmenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Segmenter::~Segmenter() = default;

base::Result<std::unique_ptr<Segmenter>, std::string> Segmenter::build(
    const ReadDictionary& read, const std::string& hmm_model_path) {
  auto impl = std::make_unique<Impl>(hmm_model_path);
  Impl& in = *impl;
  // The IDF table on a second thread while this one builds the trie.
  auto idf = std::async(std::launch::async, [&read, &in]() -> base::Result<void, std::string> {
    auto text = read("idf.utf8");
    if (!text) return base::err(text.error());
    std::vector<std::pair<std::string_view, double>> entries;
    double sum = 0.0;
    std::size_t lines = 0;
    base::Result<void, std::string> bad = {};
    each_line(text.value(), [&](std::string_view line) {
      ++lines;
      std::array<std::string_view, 4> f;
      // cppjieba skips an empty line or one of other than two fields, but counts it for the
      // average.
      if (!bad || line.empty() || split_at_spaces(line, f) != 2) return;
      std::optional<double> value = number(f[1]);
      if (!value) {
        bad = malformed("idf.utf8", lines);
        return;
      }
      entries.emplace_back(f[0], *value);
      sum += *value;
    });
    if (!bad) return bad;
    if (lines == 0) return base::err("idf.utf8: empty");
    in.idf.assign(entries, true);
    in.idf_average = sum / static_cast<double>(lines);
    return {};
  });
  base::Result<void, std::string> words = {};
  {
    auto text = read("jieba.dict.utf8");
    words = text ? Dictionary::parse(text.value(), in.dictionary) : base::err(text.error());
  }
  if (words) {
    auto text = read("stop_words.utf8");
    if (text) {
      std::vector<std::pair<std::string_view, double>> entries;
      each_line(text.value(), [&](std::string_view line) { entries.emplace_back(line, 0.0); });
      in.stop_words.assign(entries, false);
    } else {
      words = base::err(text.error());
    }
  }
  auto idf_built = idf.get();
  if (!words) return base::err(words.error());
  if (!idf_built) return base::err(idf_built.error());
  return std::unique_ptr<Segmenter>(new Segmenter(std::move(impl)));
}

bool Segmenter::knows(std::string_view word) const {
  RuneStrArray runes;
  if (!cppjieba::DecodeUTF8RunesInString(word.data(), word.size(), runes)) return false;
  const Dictionary& d = impl_->dictionary;
  return d.weight(d.find(runes.begin(), runes.end())).has_value();
}

void Segmenter::add_word(std::string_view word, std::string_view tag) {
  cppjieba::Unicode runes;
  if (!cppjieba::DecodeUTF8RunesInString(word.data(), word.size(), runes)) return;
  impl_->dictionary.add(runes, tag);
}

// cppjieba's KeywordExtractor: each word of two or more bytes' worth of runes that is no stop
// word, counted, times its IDF (the table's average for a word it lacks), in the order of a map
// of the words, then the heaviest first as its partial sort leaves them.
std::vector<WeightedKeyword> Segmenter::extract(
    const std::string& text, std::size_t top,
    const std::unordered_set<std::string_view>* tags) const {
  const Impl& in = *impl_;
  std::vector<std::string> words = in.words_of(text);
  std::map<std::string, double> counts;
  std::size_t offset = 0;
  for (const std::string& w : words) {
    offset += w.size();
    if (cppjieba::IsSingleWord(w) || in.stop_words.contains(w)) continue;
    counts[w] += 1.0;
  }
  if (offset != text.size()) return {};  // cppjieba gives nothing for a cut that lost bytes
  std::vector<Counted> keywords;
  keywords.reserve(counts.size());
  for (auto& [word, count] : counts) {
    double weight = count;
    if (auto at = in.idf.find(word)) {
      weight *= in.idf.value(*at);
    } else {
      weight *= in.idf_average;
    }
    keywords.push_back(Counted{word, weight});
  }
  std::size_t wanted =
      std::min(tags ? std::numeric_limits<std::size_t>::max() : top, keywords.size());
  std::partial_sort(keywords.begin(), keywords.begin() + static_cast<std::ptrdiff_t>(wanted),
                    keywords.end(),
                    [](const Counted& a, const Counted& b) { return a.weight > b.weight; });
  keywords.resize(wanted);
  std::vector<WeightedKeyword> out;
  for (Counted& k : keywords) {
    if (out.size() >= top) break;
    std::string tag(in.tag_of(k.word));
    if (tags && !tags->contains(tag)) continue;
    out.push_back(WeightedKeyword{std::move(k.word), std::move(tag), k.weight});
  }
  return out;
}

}  // namespace tq::screen_terms
