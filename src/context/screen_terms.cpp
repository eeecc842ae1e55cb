/*
 * Ranks glossary terms and words found in on-screen text, and prepares that text. environment_text
 * picks the source and runs it through clean_text. split_hotwords combines match_glossary_terms
 * with extract_screen_keywords into its ordered lists. They share one segmenter: lookups and
 * extraction hold segmenter_lock shared, adding words holds it exclusively. With non_blocking set,
 * a segmenter that is not warm is passed over and the results get simpler or empty.
 */
#include "context/screen_terms.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "context/segmenter.h"
#include "context/segmenter_cell.h"
#include "context/unicode_properties.h"

namespace tq::screen_terms {
namespace {

bool is_whitespace(char32_t c) { return base::utf8::is_white_space(c); }

void append_utf8(std::string& out, char32_t c) { base::utf8::append_code_point(out, c); }

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// Text from other applications may hold invalid UTF-8; the segmenter would reject all of it.
std::string valid_copy(std::string_view s) {
  return base::utf8::is_valid(s) ? std::string(s) : base::utf8::to_valid(s);
}

// Lowers character by character. The byte length may change, so offsets in the result do not fit
// the original text.
std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : base::utf8::code_points(s)) {
    if (c == 0x130) {  // İ lowers to i and a combining dot above
      out += "i\xCC\x87";
    } else {
      append_utf8(out, unicode::simple_lower(c));
    }
  }
  return out;
}

bool contains_cjk(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, len] = base::utf8::decode_at(s, i);
    if (unicode::is_cjk(c)) return true;
    i += len;
  }
  return false;
}

// Returns a view into the caller's characters, which must outlive it.
template <class Drop>
std::u32string_view trim_if(std::u32string_view s, Drop drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string_view trim_space(std::u32string_view s) { return trim_if(s, is_whitespace); }

std::string trim_space(std::string_view s) {
  // The decoded temporary lives to the end of this expression, long enough for encode to copy from
  // the view.
  return encode(trim_space(base::utf8::code_points(s)));
}

// The cleaning first takes invisible and control characters out and folds spaces into one.
std::u32string drop_invisible(std::u32string_view in) {
  auto dropped = [](char32_t c) {
    // The line feed is spared because clean_text splits on it later. A carriage return goes, so
    // both kinds of line ending become one.
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF ||
           (c != '\n' && unicode::is_control(c));
  };
  auto space = [](char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  std::u32string out;
  out.reserve(in.size());
  // Dropped characters leave this flag alone, so a space, a U+200B and another space still fold
  // into one.
  bool after_space = false;
  for (char32_t c : in) {
    if (dropped(c)) continue;
    if (space(c)) {
      if (!after_space) out.push_back(U' ');
      after_space = true;
      continue;
    }
    out.push_back(c);
    after_space = false;
  }
  return out;
}

// Then a run of one repeated punctuation mark or symbol keeps its first three.
std::u32string cut_runs(std::u32string_view in) {
  auto cuttable = [](char32_t c) {
    return !unicode::is_alphabetic(c) && !unicode::is_numeric(c) && !is_whitespace(c) &&
           !unicode::is_control(c);
  };
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    std::size_t j = i;
    while (j < in.size() && in[j] == in[i]) ++j;
    // "=====" becomes "===", while letters, numerals and whitespace keep their whole run:
    // "1000000" stays as it is.
    std::size_t keep = cuttable(in[i]) ? std::min<std::size_t>(j - i, 3) : j - i;
    out.append(keep, in[i]);
    i = j;
  }
  return out;
}

// A line that only tells a time or a date ("10:30 AM", "2024年3月1日").
bool is_time_or_date(std::u32string_view line) {
  static constexpr std::u32string_view kMarks = U":,-./AMPamp上下分午年日时月秒\uFF0C";
  bool digit = false;
  for (char32_t c : line) {
    bool ascii_digit = c >= '0' && c <= '9';
    digit = digit || ascii_digit;
    if (!ascii_digit && !is_whitespace(c) && kMarks.find(c) == std::u32string_view::npos) {
      return false;
    }
  }
  // Requires a digit, so "AM" alone or an empty line is not taken for a time. A line of plain
  // digits such as "12345" does match.
  return digit;
}

const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      "问题", "东西", "时候", "情况", "内容", "地方", "方面", "时间", "意思", "事情", "工作",
      "大家", "自己", "什么", "这个", "那个", "现在", "今天", "我们", "你们", "他们", "一下",
      "一些", "可以", "因为", "所以", "但是", "如果", "就是", "还有", "没有", "这样", "那样",
      "昨天", "明天", "上午", "下午", "晚上", "早上", "刚才", "然后", "其实", "这边", "那边",
      "以后", "之前", "之后", "最近", "有点", "这么", "那么"};
  return words;
}

const std::unordered_set<std::string_view>& kept_tags() {
  static const std::unordered_set<std::string_view> tags = {"n", "nr", "ns", "nz", "nt"};
  return tags;
}

// Also listed in kept_tags, so words added under it carry a tag the keyword extraction asks for.
constexpr std::string_view kGlossaryTag = "nz";
constexpr double kPositionWeight = 0.5;
constexpr double kIdfDivisor = 13.900677652;
constexpr double kDefaultTermWeight = 0.8600132887176167;
// More than the 20 keywords finally kept, since the filters after extraction take some out.
constexpr std::size_t kExtractedCandidates = 60;
constexpr std::size_t kScreenKeywords = 20;
constexpr std::size_t kSurroundingChars = 10'000;

std::string first_chars(const std::string& s, std::size_t n) {
  return s.substr(0, base::utf8::offset_of_char(s, n));
}

// The early return also keeps count - n from wrapping below zero.
std::string last_chars(const std::string& s, std::size_t n) {
  const std::size_t count = base::utf8::char_count(s);
  if (count <= n) return s;
  return s.substr(base::utf8::offset_of_char(s, count - n));
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// or the search would never advance; match_glossary_terms skips empty terms before it calls this.
std::size_t count_matches(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

bool is_keyword_mark(char32_t c) {
  return c == '_' || c == '+' || c == '#' || c == '.' || c == '-';
}

// A keyword the terms may carry: 2 to 30 letters, numerals and "_+#.-" with at least one letter,
// at most 10 characters when it is Chinese.
bool acceptable_keyword(std::u32string_view chars) {
  if (chars.size() < 2 || chars.size() > 30) return false;
  bool letter = false;
  bool cjk = false;
  for (char32_t c : chars) {
    if (is_whitespace(c)) return false;
    bool alpha = unicode::is_alphabetic(c);
    letter = letter || alpha;
    cjk = cjk || unicode::is_cjk(c);
    if (!alpha && !unicode::is_numeric(c) && !is_keyword_mark(c)) return false;
  }
  return letter && (!cjk || chars.size() <= 10);
}

}  // namespace

std::string clean_text(std::string_view text) {
  std::u32string chars = cut_runs(drop_invisible(base::utf8::code_points(valid_copy(text))));

  // Holds views into chars, which must stay unchanged until the lines are joined.
  std::vector<std::u32string_view> kept;
  std::u32string_view rest = chars;
  // Runs once more after the last line feed, so the text behind it, even if empty, is handled as a
  // line.
  for (bool more = true; more;) {
    std::size_t end = rest.find(U'\n');
    more = end != std::u32string_view::npos;
    std::u32string_view line = trim_space(rest.substr(0, end));
    if (more) rest.remove_prefix(end + 1);
    // Skipped before the comparison with the last kept line, so "Hi", "10:30", "Hi" collapses to
    // one "Hi".
    if (is_time_or_date(line)) continue;
    if (line.empty()) {
      // A run of blank lines shrinks to one. Repeats are dropped only when adjacent, so "Hi",
      // blank, "Hi" keeps both.
      if (!kept.empty() && kept.back().empty()) continue;
    } else if (!kept.empty() && kept.back() == line) {
      continue;
    }
    kept.push_back(line);
  }

  std::u32string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined.push_back(U'\n');
    joined.append(kept[i]);
  }
  return encode(trim_space(joined));
}

// Visible text wins if anything is left of it after cleaning; otherwise the text around and inside
// the input field is joined in reading order.
std::string environment_text(const context_capture::DictationContext& record) {
  if (record.visible_text) {
    std::string visible = clean_text(*record.visible_text);
    if (!visible.empty()) return visible;
  }
  const auto& around = record.text_insertion_point.surrounding_context;
  const auto& cursor = record.text_insertion_point.cursor_state;
  // Keeps the end of the text before the caret and the start of the text after it, the parts
  // nearest the caret. Cutting after the cleaning means the limit is not spent on removed
  // characters.
  const std::string parts[] = {
      clean_text(around.text_before_input_area),
      last_chars(clean_text(cursor.text_before_cursor), kSurroundingChars),
      first_chars(clean_text(cursor.text_after_cursor), kSurroundingChars),
      clean_text(around.text_after_input_area),
  };
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += part;
  }
  return out;
}

// Returns the whole glossary in ranked order, not just the terms found in the text; blank entries
// and repeats that differ only in case are left out.
std::vector<std::string> match_glossary_terms(const std::vector<std::string>& glossary,
                                              std::string_view text, bool non_blocking) {
  if (glossary.empty()) return {};
  std::vector<std::string> terms;
  terms.reserve(glossary.size());
  for (const std::string& g : glossary) terms.push_back(valid_copy(g));

  Segmenter* segmenter = nullptr;
  bool any_cjk =
      std::any_of(terms.begin(), terms.end(), [](const std::string& t) { return contains_cjk(t); });
  // Without Chinese terms the segmenter is not needed. When it stays null, each term weighs 1.0
  // below.
  if (any_cjk && (!non_blocking || segmenter_warm())) segmenter = built_segmenter();
  if (segmenter) {
    std::vector<const std::string*> missing;
    {
      // Unknown terms are gathered under the shared lock, and the exclusive one is taken only if
      // there are some, so other readers are rarely held up. The shared lock must be released
      // first, because a thread that holds it cannot also take the exclusive one.
      std::shared_lock read(segmenter_lock());
      for (const std::string& t : terms) {
        if (contains_cjk(t) && !segmenter->knows(t)) missing.push_back(&t);
      }
    }
    if (!missing.empty()) {
      std::unique_lock write(segmenter_lock());
      for (const std::string* t : missing) segmenter->add_word(*t, std::string(kGlossaryTag));
    }
  }

  struct Scored {
    std::string term;
    double score;
  };
  std::vector<Scored> scored;
  std::unordered_set<std::string> seen;
  const std::string lowered = to_lower(valid_copy(text));
  const double n = static_cast<double>(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    std::string t = trim_space(terms[i]);
    if (t.empty()) continue;
    std::string lower = to_lower(t);
    // The first spelling wins: "Foo" followed by "foo" keeps "Foo".
    if (!seen.insert(lower).second) continue;
    double x = 1.0;
    if (segmenter) {
      x = kDefaultTermWeight;
      if (contains_cjk(t)) {
        std::shared_lock read(segmenter_lock());
        auto top = segmenter->extract(t, 1, nullptr);
        // The segmenter's weight counts only if it returns the term whole. A term it splits, or
        // one without Chinese characters, keeps the default weight.
        if (!top.empty() && top.front().word == t) x = top.front().weight / kIdfDivisor;
      }
    }
    double occurrences = static_cast<double>(count_matches(lowered, lower));
    // The second of four terms, with x = 1.0 and two occurrences, scores 0.75 * 0.5 + 1.0 * 3 =
    // 3.375. The first term without any occurrence scores 0.5 + 1.0 = 1.5, so appearing on screen
    // outweighs the place in the glossary here.
    double score = (1.0 - static_cast<double>(i) / n) * kPositionWeight + x * (occurrences + 1);
    scored.push_back(Scored{std::move(t), score});
  }
  // Being stable, the sort leaves terms of equal score in glossary order.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (Scored& s : scored) out.push_back(std::move(s.term));
  return out;
}

// Gives up to limit words from the text that are neither stop words nor glossary terms, best
// first. The result is empty if the text is blank or no segmenter is available.
std::vector<std::string> extract_screen_keywords(std::string_view text,
                                                 const std::vector<std::string>& glossary,
                                                 std::size_t limit, bool non_blocking) {
  if (non_blocking && !segmenter_warm()) return {};
  Segmenter* segmenter = built_segmenter();
  if (!segmenter) return {};
  const std::string valid = valid_copy(text);
  if (trim_space(base::utf8::code_points(valid)).empty()) return {};

  std::unordered_set<std::string> glossary_set;
  for (const std::string& g : glossary) {
    std::string t = trim_space(valid_copy(g));
    if (!t.empty()) glossary_set.insert(to_lower(t));
  }

  std::vector<WeightedKeyword> keywords;
  {
    // Held for the extraction alone; the filtering below works on the returned list.
    std::shared_lock read(segmenter_lock());
    keywords = segmenter->extract(valid, kExtractedCandidates, &kept_tags());
  }

  std::vector<KeywordCandidate> candidates;
  std::unordered_set<std::string> taken;
  for (const WeightedKeyword& k : keywords) {
    const std::u32string decoded = base::utf8::code_points(k.word);
    // Marks go from the ends only: "-foo.js." becomes "foo.js". "C++" shrinks to "C", which is
    // then too short to be accepted.
    std::u32string_view chars = trim_if(std::u32string_view(decoded), is_keyword_mark);
    if (!acceptable_keyword(chars)) continue;
    std::string word = encode(chars);
    std::string lower = to_lower(word);
    // Both sets are compared in lower case. Glossary terms are left out because split_hotwords
    // places them itself.
    if (stop_words().contains(lower) || glossary_set.contains(lower)) continue;
    if (!taken.insert(lower).second) continue;
    // Byte offset of the last appearance, used to break ties between equal weights. A word not
    // found literally gets 0, the same as one at the very start.
    std::size_t last = valid.rfind(word);
    candidates.push_back(KeywordCandidate{word, last == std::string::npos ? 0 : last, k.weight});
  }
  std::sort(candidates.begin(), candidates.end(), compare_candidates);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) {
    out.push_back(std::move(candidates[i].text));
  }
  return out;
}

// Unlike extract_screen_keywords, this sets neither a limit nor a tag filter, and asks for the
// segmenter even when it is not warm.
std::vector<WeightedKeyword> weighted_keywords(std::string_view text) {
  Segmenter* segmenter = built_segmenter();
  if (!segmenter) return {};
  const std::string valid = valid_copy(text);
  std::shared_lock read(segmenter_lock());
  return segmenter->extract(valid, std::numeric_limits<std::size_t>::max(), nullptr);
}

// Higher weight first, then the later appearance, the longer word and finally byte order. The last
// step matters because std::sort does not keep equal elements in order, so ties would otherwise
// come out unpredictably.
bool compare_candidates(const KeywordCandidate& a, const KeywordCandidate& b) {
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.last_offset != b.last_offset) return a.last_offset > b.last_offset;
  std::size_t ca = base::utf8::char_count(a.text);
  std::size_t cb = base::utf8::char_count(b.text);
  if (ca != cb) return ca > cb;
  return a.text < b.text;
}

HotwordSplit split_hotwords(const std::vector<std::string>& glossary, std::string_view text,
                            bool non_blocking) {
  std::vector<std::string> ranked = match_glossary_terms(glossary, text, non_blocking);
  const std::string lowered = to_lower(valid_copy(text));
  std::vector<std::string> on_screen;
  std::vector<std::string> elsewhere;
  for (std::string& term : ranked) {
    // Settled before the next line moves the term away. Both groups keep the ranking they arrive
    // in.
    bool seen = !lowered.empty() && lowered.find(to_lower(term)) != std::string::npos;
    (seen ? on_screen : elsewhere).push_back(std::move(term));
  }
  std::vector<std::string> keywords =
      extract_screen_keywords(text, glossary, kScreenKeywords, non_blocking);

  HotwordSplit out;
  // The on-screen terms are already free of repeats and are added first, so this many leading
  // entries of terms come from the glossary and the rest are screen keywords.
  out.glossary_on_screen = on_screen.size();
  std::unordered_set<std::string> taken;
  auto add = [](std::vector<std::string>& to, std::unordered_set<std::string>& taken,
                const std::string& term) {
    if (taken.insert(to_lower(term)).second) to.push_back(term);
  };
  for (const auto& t : on_screen) add(out.terms, taken, t);
  for (const auto& t : keywords) add(out.terms, taken, t);
  // A separate set, since the on-screen terms go into both lists and the first set would reject
  // them here.
  std::unordered_set<std::string> ordered;
  for (const auto& t : on_screen) add(out.glossary_order, ordered, t);
  for (const auto& t : elsewhere) add(out.glossary_order, ordered, t);
  return out;
}

}  // namespace tq::screen_terms
