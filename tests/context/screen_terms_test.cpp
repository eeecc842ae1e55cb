/*
 * Checks how text on the screen is cleaned, how glossary terms are ranked against it, and how
 * keywords from a Chinese word segmenter are joined with them into a hotword list. The segmenter
 * is built at most once per process and keeps the words added to it, so results can depend on what
 * ran earlier. Tests that need it unbuilt, or free of added words, therefore run in a fresh
 * process, while the others share one warm instance. The last test compares a whole corpus with
 * recorded answers, down to the exact weights.
 */
#include "context/screen_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "test_paths.h"

namespace tq::screen_terms {
namespace {

using Terms = std::vector<std::string>;

// Runs `check` in a fresh copy of this test program, where the segmenter has not been built:
// the once-per-process build would otherwise depend on which tests ran before. `check` returns
// what went wrong, nothing when all is well.
void in_fresh_process(const std::function<std::string()>& check) {
  // The "threadsafe" style starts the test program again for the exit test instead of only
  // forking, so the child does not inherit a segmenter already built in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string problems = check();
        if (!problems.empty()) std::fputs(problems.c_str(), stderr);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The brackets show where each term begins and ends, so {"a b"} prints as [a b] and {"a", "b"} as
// [a][b].
std::string joined(const Terms& terms) {
  std::string out;
  for (const auto& t : terms) out += "[" + t + "]";
  return out;
}

// Appends a line to `problems` when `got` is not `want`.
void expect_terms(std::string& problems, const char* what, const Terms& got, const Terms& want) {
  // Collects text and does not use EXPECT, because these checks run in a child process whose
  // answer is the returned string. One run can thus list several mismatches.
  if (got != want)
    problems += std::string(what) + ": got " + joined(got) + ", want " + joined(want) + "\n";
}

// The segmenter, built once for the tests of this process in a temporary directory of its own.
struct WarmSegmenter {
  // Starts as an error, so the outcome reads as a failure until warm_up has answered.
  base::Result<void, std::string> outcome = base::err(std::string("not built"));
  std::vector<std::string> left_in_temp_dir;

  WarmSegmenter() {
    test::TempHome home;
    test::EnvGuard env;
    // TMPDIR has to be set before warm_up, which unpacks the dictionaries below it. The directory
    // is listed afterwards, while `home` still exists.
    env.set("TMPDIR", home.tmp().string());
    outcome = warm_up();
    for (const auto& entry : std::filesystem::directory_iterator(home.tmp())) {
      left_in_temp_dir.push_back(entry.path().filename().string());
    }
  }
};

// The local static is built on the first call and shared by the later ones. The fixture below
// makes that first call, so a run without warm tests does not pay for the build.
const WarmSegmenter& warm() {
  static const WarmSegmenter segmenter;
  return segmenter;
}

class WarmScreenTerms : public testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so a failed build shows its own
  // message and not a string of wrong keywords.
  void SetUp() override { ASSERT_TRUE(warm().outcome.ok()) << warm().outcome.error(); }
};

// ---- Before the segmenter is built -------------------------------------------------------------

TEST(ScreenTermsCold, NonBlockingCallsDoWithoutTheSegmenterAndNeverBuildIt) {
  // The last argument, true, asks for an answer without waiting for a build. Keywords need the
  // segmenter and come back empty; glossary terms are found by plain search, where "Alpha" matches
  // "ALPHA". `terms` holds only what is on the screen, while `glossary_order` also keeps
  // "Missing". The warmth check stands last so that it covers all three calls.
  in_fresh_process([] {
    std::string problems;
    const Terms glossary = {"北京", "Alpha", "Missing"};
    const std::string text = "我们在北京开会，ALPHA 项目的数据库方案";
    expect_terms(problems, "keywords", extract_screen_keywords(text, glossary, 20, true), {});
    // Neutral weight 1.0: position and occurrences alone.
    expect_terms(problems, "ranking", match_glossary_terms(glossary, text, true),
                 {"北京", "Alpha", "Missing"});
    HotwordSplit split = split_hotwords(glossary, text, true);
    expect_terms(problems, "terms", split.terms, {"北京", "Alpha"});
    expect_terms(problems, "glossary order", split.glossary_order, {"北京", "Alpha", "Missing"});
    if (split.glossary_on_screen != 2) problems += "glossary_on_screen is not 2\n";
    if (segmenter_warm()) problems += "a non-blocking call built the segmenter\n";
    return problems;
  });
}

TEST(ScreenTermsCold, ALatinGlossaryIsRankedWithoutBuildingTheSegmenter) {
  in_fresh_process([] {
    std::string problems;
    // The last argument, false, would allow a build, yet none happens because neither term has
    // Chinese characters to weigh. "beta" overtakes the earlier "alpha" by occurring in the text.
    expect_terms(problems, "ranking", match_glossary_terms({"alpha", "beta"}, "beta", false),
                 {"beta", "alpha"});
    if (segmenter_warm()) problems += "a glossary without Chinese built the segmenter\n";
    return problems;
  });
}

TEST(ScreenTermsCold, WhenTheDictionariesCannotBeUnpackedTermsComeFromTheGlossaryOnly) {
  in_fresh_process([] {
    std::string problems;
    test::TempHome home;
    test::EnvGuard env;
    env.set("TMPDIR", (home.tmp() / "missing").string());
    auto outcome = warm_up();
    // Everything below relies on the failed build, so the check ends here if it succeeded. The
    // explicit std::string gives all returns of the lambda the same type, which its deduced return
    // type requires.
    if (outcome.ok()) return std::string("warm_up succeeded without a temporary directory\n");
    if (outcome.error().find("private folder") == std::string::npos) {
      problems += "unexpected failure text: " + outcome.error() + "\n";
    }
    if (segmenter_warm()) problems += "a failed build counts as warm\n";
    // With a usable directory a new attempt could now succeed, so the next check shows that the
    // failure is kept for the life of the process.
    env.set("TMPDIR", home.tmp().string());
    if (init_segmenter().ok()) problems += "a later use built the segmenter again\n";
    // "数据库" is also on the screen but not in the glossary. With a segmenter it could appear as a
    // keyword; here the glossary alone supplies the terms.
    HotwordSplit split = split_hotwords({"北京", "Alpha"}, "北京的数据库", false);
    expect_terms(problems, "terms", split.terms, {"北京"});
    expect_terms(problems, "glossary order", split.glossary_order, {"北京", "Alpha"});
    return problems;
  });
}

// ---- Text cleaning ----------------------------------------------------------------------------

TEST(CleanText, FoldsInvisibleRepeatedAndDatedText) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a time line", "Agenda\n10:30 AM\nNotes", "Agenda\nNotes"},
      {"a date line", "2024年3月1日\n会议纪要", "会议纪要"},
      {"a date and time", "2024-03-01 10:30\nx", "x"},
      {"a time with text stays", "Meeting 10:30", "Meeting 10:30"},
      {"marks without a digit stay", "-----", "---"},
      {"six exclamation marks", "Wow!!!!!!", "Wow!!!"},
      {"repeated ideographic stops", "好。。。。。", "好。。。"},
      {"repeated stars", "★★★★★★", "★★★"},
      {"six letters stay", "aaaaaa", "aaaaaa"},
      {"six accented letters stay", "éééééé", "éééééé"},
      {"six digits stay", "Code 111111", "Code 111111"},
      {"blank lines shrink to one", "one\n\n\n\ntwo", "one\n\ntwo"},
      {"a line of digits and p is a time", "p1\nq1", "q1"},
      {"a tab disappears", "a\tb", "ab"},
      {"spaces fold", "a   \u00A0\u3000b", "a b"},
      {"invisible characters go", "a\u200Bb\u00AD\uFEFFc\u2060", "abc"},
      {"carriage returns go", "a\r\nb", "a\nb"},
      {"lines are trimmed", "  x  \n\u3000y", "x\ny"},
      {"a repeated line goes", "same\nsame\nother", "same\nother"},
      {"a repeat after a blank stays", "same\n\nsame", "same\n\nsame"},
      {"edges are trimmed", "\n\n  text \n\n", "text"},
      {"invalid bytes are replaced", "ok\xFF\xFE", "ok\uFFFD\uFFFD"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_text(c.in), c.out) << c.name;
  }
}

TEST(EnvironmentText, TheWindowTextWinsWhenItHasAnything) {
  context_capture::DictationContext record;
  // The tab vanishes, the six marks shrink to three and the edges are trimmed, which gives "Window
  // text!!!". The text before the cursor is set only to show that it is left out.
  record.visible_text = "  Window text\t!!!!!!  ";
  record.text_insertion_point.cursor_state.text_before_cursor = "before";
  EXPECT_EQ(environment_text(record), "Window text!!!");
}

TEST(EnvironmentText, OtherwiseTheTextAroundTheFieldAndTheCursorInOrder) {
  context_capture::DictationContext record;
  record.visible_text = "\u200B \n 10:30 ";  // cleans to nothing
  auto& point = record.text_insertion_point;
  point.surrounding_context.text_before_input_area = "Above";
  // The part before the cursor keeps its last 10,000 characters and the part after it its first
  // 10,000, the ones nearest the cursor. "早xxx" and "尾" therefore fall away.
  point.cursor_state.text_before_cursor = "早" + std::string(3, 'x') + std::string(10'000, 'b');
  point.cursor_state.text_after_cursor = std::string(10'000, 'a') + "尾";
  point.surrounding_context.text_after_input_area = "";
  EXPECT_EQ(environment_text(record),
            "Above\n" + std::string(10'000, 'b') + "\n" + std::string(10'000, 'a'));

  // Empty parts add no line break: only the text before the cursor and the text below the field
  // remain, with a single break between them.
  point.surrounding_context.text_before_input_area = "";
  point.cursor_state.text_before_cursor = "汉字";
  point.cursor_state.text_after_cursor = "";
  point.surrounding_context.text_after_input_area = "Below";
  EXPECT_EQ(environment_text(record), "汉字\nBelow");
}

// ---- Glossary ranking ------------------------------------------------------------------------

TEST(GlossaryRanking, WithoutTheSegmenterPositionAndOccurrencesDecide) {
  struct Case {
    const char* name;
    Terms glossary;
    std::string text;
    Terms ranked;
  };
  // With neutral weight 1.0 the first of two terms scores 0.5 + 1.0 and the second 0.25 + 1.0,
  // before occurrences are added. In "aaa b" the term "aa" counts once; counted with overlap it
  // would have two hits against one for "b". " Foo " is trimmed to "Foo", and the later "foo" is
  // then a duplicate in another case.
  const Case cases[] = {
      {"nothing occurs: 1.5 above 1.25", {"alpha", "beta"}, "", {"alpha", "beta"}},
      {"occurrences lift a later term", {"alpha", "beta"}, "Beta BETA", {"beta", "alpha"}},
      {"matches do not overlap", {"b", "aa"}, "aaa b", {"b", "aa"}},
      {"lower case beyond ASCII", {"x", "ÄRGER"}, "ärger ärger", {"ÄRGER", "x"}},
      {"the first trimmed form wins", {" Foo ", "bar", "foo"}, "", {"Foo", "bar"}},
      {"blank terms are skipped", {"", "  ", "x"}, "", {"x"}},
      {"no glossary", {}, "anything", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_glossary_terms(c.glossary, c.text, false), c.ranked) << c.name;
  }
}

// The order of the glossary favours the first term by 0.25, so the second wins only if its weight
// is higher by more than that. "鲲鹏" reaches about 0.25 + 0.71 = 0.96, enough to pass "中国" but not
// the 1.36 of "Alpha".
TEST_F(WarmScreenTerms, WithTheSegmenterRareChineseTermsRankHigher) {
  // 中国 has a low IDF weight and 鲲鹏 a high one; without the segmenter the order is reversed.
  EXPECT_EQ(match_glossary_terms({"中国", "鲲鹏"}, "", false), (Terms{"鲲鹏", "中国"}));
  // Once the segmenter is built, a non-blocking call uses it too and gives the same order.
  EXPECT_EQ(match_glossary_terms({"中国", "鲲鹏"}, "", true), (Terms{"鲲鹏", "中国"}));
  // A Latin term gets the default weight 0.86: 0.5 + 0.86 stays above 0.25 + 9.88 / 13.9.
  EXPECT_EQ(match_glossary_terms({"Alpha", "鲲鹏"}, "", false), (Terms{"Alpha", "鲲鹏"}));
}

// ---- Keywords --------------------------------------------------------------------------------

TEST_F(WarmScreenTerms, TheBuildLeavesNothingInTheTemporaryDirectory) {
  EXPECT_TRUE(segmenter_warm());
  // front() runs only when the check has failed, since gtest evaluates the streamed message just
  // then; on an empty vector it would be undefined.
  EXPECT_TRUE(warm().left_in_temp_dir.empty()) << warm().left_in_temp_dir.front();
  EXPECT_TRUE(warm_up().ok());
}

TEST_F(WarmScreenTerms, KeywordsAreNounsAndNamesWithoutStopWords) {
  const std::string text =
      "今天我们在北京讨论集群的部署方案。数据库问题很多，问题问题问题，时间不够。"
      "我买了T恤，还做了B超。C++和c#都是语言。";
  Terms keywords = extract_screen_keywords(text, {}, 20, false);
  // Looks for the exact spelling, so "C" and "c" are separate checks below.
  auto has = [&](const std::string& w) {
    return std::find(keywords.begin(), keywords.end(), w) != keywords.end();
  };
  for (const char* noun : {"北京", "集群", "数据库", "方案", "T恤", "B超"}) {
    EXPECT_TRUE(has(noun)) << noun << " missing from " << joined(keywords);
  }
  // A verb, two stop words, and names that lose their marks down to one letter.
  for (const char* dropped : {"讨论", "问题", "时间", "今天", "C++", "C", "c#", "c"}) {
    EXPECT_FALSE(has(dropped)) << dropped << " in " << joined(keywords);
  }
  // The limit cuts the list to exactly two here because the text yields more. The next line
  // expects the same words in the same order from a non-blocking call on the warm segmenter.
  EXPECT_EQ(extract_screen_keywords(text, {}, 2, false).size(), 2u);
  EXPECT_EQ(extract_screen_keywords(text, {}, 20, true), keywords);
  EXPECT_EQ(extract_screen_keywords(" \n\t ", {}, 20, false), Terms{});
  // The stray byte is repaired before the text is cut into words. The two occurrences of "北京" give
  // one keyword, and "的" is not a noun.
  EXPECT_EQ(extract_screen_keywords("北京\xFF的北京", {}, 20, false), Terms{"北京"});
}

TEST_F(WarmScreenTerms, GlossaryWordsJoinTheSegmenterAndKeywordsAreFiltered) {
  // Words the dictionary lacks; ranking them adds them to the segmenter with a noun tag.
  const Terms words = {"#井号词#",
                       "#鑫#",
                       "甲乙丙丁戊己庚辛壬癸子",
                       "甲乙丙丁戊己庚辛壬癸",
                       "--鲸鱼座号--",
                       "鲸鱼座_号",
                       "鲸鱼@座",
                       "Qt6界面库"};
  (void)match_glossary_terms(words, "", false);
  // Each word stands between a verb and a comma so that it is cut out as a word of its own. The
  // filter then trims marks at the edges: "#井号词#" becomes "井号词", and "#鑫#" is left with one
  // character and goes. Ten characters pass and eleven do not. An inner underscore is allowed, an
  // inner @ is not. The words stay in the segmenter for the rest of the process.
  std::string text;
  for (const auto& w : words) text += "看" + w + "，";
  Terms keywords = extract_screen_keywords(text, {}, 20, false);
  std::sort(keywords.begin(), keywords.end());
  Terms kept = {"井号词", "甲乙丙丁戊己庚辛壬癸", "鲸鱼座号", "鲸鱼座_号", "Qt6界面库"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(keywords, kept);

  // A glossary term, in any case, is not a keyword again.
  Terms without = extract_screen_keywords(text, {" qt6界面库 ", "井号词"}, 20, false);
  // Both glossary entries drop out although one has spaces around it and another letter case, so
  // three of the five keywords remain.
  EXPECT_EQ(std::count(without.begin(), without.end(), "Qt6界面库"), 0);
  EXPECT_EQ(std::count(without.begin(), without.end(), "井号词"), 0);
  EXPECT_EQ(without.size(), 3u);
}

TEST(CompareCandidates, WeightThenLaterThenLongerThenBytes) {
  struct Case {
    KeywordCandidate first;
    KeywordCandidate second;
  };
  // In each of the first three cases a lower-ranking rule favours the second candidate, so the
  // order of the rules is tested too: "a" comes later and sorts first, yet the weight of "b" wins.
  const Case cases[] = {
      {{"b", 0, 2.0}, {"a", 9, 1.0}},          // heavier first
      {{"b", 9, 1.0}, {"a", 3, 1.0}},          // then the later last occurrence
      {{"北京大学", 3, 1.0}, {"bb", 3, 1.0}},  // then more characters, not bytes
      {{"ab", 3, 1.0}, {"ac", 3, 1.0}},        // then byte order
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(compare_candidates(c.first, c.second)) << c.first.text;
    EXPECT_FALSE(compare_candidates(c.second, c.first)) << c.first.text;
  }
  // A candidate must not come before itself; std::sort requires this of a comparison and may
  // misbehave without it.
  KeywordCandidate same{"x", 1, 1.0};
  EXPECT_FALSE(compare_candidates(same, same));
}

// ---- Hotwords --------------------------------------------------------------------------------

TEST_F(WarmScreenTerms, HotwordsPutTheGlossaryOnScreenFirstAndNeverRepeatIt) {
  const Terms glossary = {"Missing", "t恤", "数据库", "ZETA"};
  const std::string text = "Zeta 团队在北京买了T恤，讨论数据库集群。";
  HotwordSplit split = split_hotwords(glossary, text, false);
  // Must hold before the ranges below are formed, since they step three entries into `terms`. The
  // count says how many leading entries come from the glossary.
  ASSERT_EQ(split.glossary_on_screen, 3u);
  // Sorted because the order among the three depends on their weights. They keep the glossary's
  // spelling, "t恤" and "ZETA", not that of the screen.
  Terms on_screen(split.terms.begin(), split.terms.begin() + 3);
  std::sort(on_screen.begin(), on_screen.end());
  EXPECT_EQ(on_screen, (Terms{"ZETA", "t恤", "数据库"}));
  // What follows is keywords alone. "数据库" and "T恤" are nouns on the screen as well, but are
  // already listed as glossary terms and must not come twice.
  Terms keywords(split.terms.begin() + 3, split.terms.end());
  EXPECT_EQ(keywords, (Terms{"集群", "团队", "北京"})) << joined(split.terms);
  EXPECT_EQ(split.glossary_order.size(), 4u);
  EXPECT_EQ(split.glossary_order.back(), "Missing");
  EXPECT_EQ(Terms(split.glossary_order.begin(), split.glossary_order.begin() + 3),
            Terms(split.terms.begin(), split.terms.begin() + 3));

  // Without screen text there is nothing to put in `terms`, but the whole glossary is still
  // ranked.
  HotwordSplit blank = split_hotwords(glossary, "", false);
  EXPECT_EQ(blank.terms, Terms{});
  EXPECT_EQ(blank.glossary_on_screen, 0u);
  EXPECT_EQ(blank.glossary_order.size(), 4u);
}

// ---- The recorded answers --------------------------------------------------------------------

// The corpus's texts: one a line, "\n" a line break inside it, "#" lines and empty lines left
// out; then every run of ten as one window's text.
std::vector<std::string> corpus_texts() {
  std::ifstream in(TQ_FIXTURES_DIR "/screen_terms/corpus.txt");
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The two characters backslash and n become one line break. The next search starts at that
    // break, which cannot match again, so the loop moves on.
    for (std::size_t at = line.find("\\n"); at != std::string::npos; at = line.find("\\n", at)) {
      line.replace(at, 2, "\n");
    }
    texts.push_back(line);
  }
  // The count is taken before the windows are appended, so windows are not grouped themselves.
  // Lines left over after the last full ten get no window: 25 lines give 25 texts and 2 windows.
  const std::size_t lines = texts.size();
  for (std::size_t first = 0; first + 10 <= lines; first += 10) {
    std::string window;
    for (std::size_t i = first; i < first + 10; ++i) window += texts[i] + "\n";
    texts.push_back(window);
  }
  return texts;
}

// Seventeen significant digits identify a double uniquely, so two weights print alike only if they
// are the same value.
std::string exact(double d) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  return buffer;
}

std::string line_of(const char* kind, const Terms& terms) {
  std::string out = kind;
  for (const auto& t : terms) out += "\t" + t;
  return out + "\n";
}

// Everything the segmenter answers for one text: each weighed word with its tag and weight, the
// keywords, and the terms and glossary order for `glossary`.
std::string answers_for(const std::string& text, const Terms& glossary) {
  // Ranking a glossary can add words to the segmenter, so the order of these calls affects later
  // answers and is part of what was recorded.
  std::string out;
  for (const WeightedKeyword& k : weighted_keywords(text)) {
    out += "W\t" + k.word + "\t" + k.tag + "\t" + exact(k.weight) + "\n";
  }
  out += line_of("K", extract_screen_keywords(text, glossary, 20, false));
  HotwordSplit split = split_hotwords(glossary, text, false);
  out += line_of("T", split.terms);
  out += line_of("G", split.glossary_order);
  out += "O\t" + std::to_string(split.glossary_on_screen) + "\n";
  return out;
}

// The corpus's answers, then those after the user's words the dictionary lacks joined the
// segmenter, which changes how the texts that hold them are cut.
std::string recorded_answers() {
  const Terms glossary = {"数据库",   "Kubernetes", "台北",    "資料庫", "Slack",
                          "人工智能", "鲲鹏",       "Missing", "t恤",    "北京"};
  const std::vector<std::string> texts = corpus_texts();
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += "= " + std::to_string(i) + "\n" + answers_for(texts[i], glossary);
  }
  const Terms user_words = {"井号词",         "鲸鱼座号", "甲乙丙丁戊己庚辛壬癸",
                            "Qt6界面库",      "澪標號",   "蘑菇云团队",
                            "資料庫遷移計畫", "#鑫#",     "星舰"};
  // This call does two jobs: it records the ranking and adds the user's words to the segmenter. It
  // has to stay after the first pass over the corpus and before the second.
  out += "== user words\n" + line_of("R", match_glossary_terms(user_words, "", false));
  std::vector<std::string> with_words;
  for (const std::string& text : texts) {
    for (const std::string& w : user_words) {
      if (text.find(w) != std::string::npos) {
        // The break takes a text once, even if it holds several of the words.
        with_words.push_back(text);
        break;
      }
    }
  }
  // Gives every user word a sentence that holds it twice, so it is covered even if the corpus does
  // not contain it.
  for (const std::string& w : user_words) {
    with_words.push_back("看" + w + "，我们今天讨论" + w + "的方案。");
  }
  for (std::size_t i = 0; i < with_words.size(); ++i) {
    out += "= user " + std::to_string(i) + "\n" + answers_for(with_words[i], user_words);
  }
  return out;
}

// A line break at the very end does not add an empty last line, so the count is that of the
// records.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The answers recorded from the segmenter as cppjieba's own classes held it, before its
// dictionary was stored otherwise: the same words, tags and weights to the last bit. With
// TQ_WRITE_SCREEN_TERMS_GOLDEN set, the run records them again instead.
TEST(ScreenTermsGolden, TheCorpusGetsTheRecordedWordsTagsAndWeights) {
  // A fresh process is needed because words added to the segmenter by other tests would change how
  // the corpus is cut.
  in_fresh_process([] {
    const std::string golden_path = TQ_FIXTURES_DIR "/screen_terms/golden.txt";
    if (auto built = warm_up(); !built) return "the segmenter was not built: " + built.error();
    const std::string got = recorded_answers();
    // It is enough that the variable is set; its value is not looked at.
    if (std::getenv("TQ_WRITE_SCREEN_TERMS_GOLDEN")) {
      // The temporary stream is closed at the end of this statement, so the data is written out
      // before the child leaves through std::_Exit, which need not flush open streams.
      std::ofstream(golden_path, std::ios::binary) << got;
      return std::string();
    }
    std::ifstream in(golden_path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file also reads as empty, so it is named here and does not show up as a long list
    // of differences.
    if (want.empty()) return "no recorded answers in " + golden_path + "\n";
    const std::vector<std::string> got_lines = lines_of(got);
    const std::vector<std::string> want_lines = lines_of(want);
    std::string problems;
    int shown = 0;
    // Runs to the longer of the two lists, with "(nothing)" standing in for absent lines, and
    // stops after 20 differences to keep the message readable.
    for (std::size_t i = 0; i < std::max(got_lines.size(), want_lines.size()) && shown < 20; ++i) {
      const std::string g = i < got_lines.size() ? got_lines[i] : "(nothing)";
      const std::string w = i < want_lines.size() ? want_lines[i] : "(nothing)";
      if (g == w) continue;
      problems += "line " + std::to_string(i + 1) + ": got " + g + "\n          want " + w + "\n";
      ++shown;
    }
    // Reported separately because the loop may have stopped at its limit before reaching the point
    // where one list ends.
    if (got_lines.size() != want_lines.size()) {
      problems += std::to_string(got_lines.size()) + " lines, recorded " +
                  std::to_string(want_lines.size()) + "\n";
    }
    return problems;
  });
}

}  // namespace
}  // namespace tq::screen_terms
