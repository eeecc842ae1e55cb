/*
 * Pins the estimate of transcription time made from past samples, and the median function beside
 * it. With no samples or two, a default by cleanup style is expected: 800 for asr, 1200 otherwise.
 * With three or more, the expected values follow median time x (0.7 + 0.3 x length / median
 * length), with limits on the factor and on the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "session/history.h"

namespace tq::history {
namespace {

// Identical samples make the medians equal to the arguments, here a length and a time.
std::vector<TranscribeSample> three(std::int64_t audio_ms, std::int64_t transcribe_ms) {
  return {{audio_ms, transcribe_ms}, {audio_ms, transcribe_ms}, {audio_ms, transcribe_ms}};
}

TEST(PredictTranscribeMs, FollowsTheTableOfCases) {
  struct Case {
    const char* name;
    std::vector<TranscribeSample> samples;
    std::int64_t audio_ms;
    const char* cleanup;
    std::uint16_t expected;
  };
  // For the very long recording, 100'000 / 1000 would give a factor of 30.7; it is cut to 1.6,
  // hence 2000 x 1.6 = 3200.
  const Case cases[] = {
      {"no samples, asr", {}, 1000, "asr", 800},
      {"no samples, llm", {}, 1000, "llm", 1200},
      {"no samples, unknown style", {}, 1000, "ASR", 1200},
      {"two samples keep the default", {{1000, 9000}, {1000, 9000}}, 1000, "asr", 800},
      {"typical length predicts the typical time", three(1000, 2000), 1000, "llm", 2000},
      {"empty recording: 70 %", three(1000, 2000), 0, "llm", 1400},
      {"negative length counts as empty", three(1000, 2000), -500, "llm", 1400},
      // 0.7 + 0.3 x 2 falls just below 1.3 in binary, and the estimate is truncated.
      {"twice as long: 130 %, truncated", three(1000, 2000), 2000, "llm", 2599},
      {"very long recordings cap at 160 %", three(1000, 2000), 100'000, "llm", 3200},
      {"slow server caps at 15 s", three(1000, 30'000), 1000, "asr", 15'000},
      {"fast server floors at 800 ms", three(1000, 500), 1000, "llm", 800},
      {"zero-length samples divide by one", three(0, 2000), 0, "llm", 1400},
      {"even count uses the mean of the middle pair",
       {{1000, 1000}, {1000, 3000}, {1000, 2000}, {1000, 4000}},
       1000,
       "llm",
       2500},
      {"medians of unsorted samples",
       {{3000, 9000}, {1000, 1000}, {2000, 2000}},
       2000,
       "llm",
       2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(predict_transcribe_ms(c.samples, c.audio_ms, c.cleanup), c.expected);
  }
}

TEST(Median, OddCountTakesTheMiddleEvenCountTheMeanOfTheMiddlePair) {
  EXPECT_DOUBLE_EQ(median({1000, 3000, 2000, 4000}), 2500.0);
  // The middle element as written is 1; 3 is the middle only after sorting.
  EXPECT_DOUBLE_EQ(median({5, 1, 3}), 3.0);
  EXPECT_DOUBLE_EQ(median({7}), 7.0);
  EXPECT_DOUBLE_EQ(median({1, 2}), 1.5);
}

}  // namespace
}  // namespace tq::history
