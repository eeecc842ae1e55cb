/*
 * Tests microphone capture from device buffers to 16 kHz mono chunks and level samples. The
 * CaptureState tests call process() directly and drain its channels. The Recorder tests play a
 * scripted device, mostly by advancing a manual clock, and check chunks, log lines and error
 * texts. A test that started a recorder ends it by moving it into a short-lived block, then waits
 * for the stream to close, because that happens on another thread.
 */
#include "session/audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "os/desktop.h"
#include "os/linux/host.h"
#include "os/sim/audio_input.h"
#include "os/sim/world.h"
#include "session/net.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace tq::audio {
namespace {

namespace fs = std::filesystem;
using os::sim::AudioScript;
using os::sim::ScriptedAudioInput;
using os::sim::StartStep;

fs::path fixture(const char* name) { return fs::path(TQ_FIXTURES_DIR) / name; }

// Joins the chunks into samples, low byte first, and fails the test for a chunk that is not
// exactly CHUNK_BYTES long.
std::vector<std::int16_t> samples_of(const std::vector<Chunk>& chunks) {
  std::vector<std::int16_t> out;
  for (const Chunk& c : chunks) {
    EXPECT_EQ(c.size(), CHUNK_BYTES);
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
      out.push_back(static_cast<std::int16_t>(c[i] | (c[i + 1] << 8)));
    }
  }
  return out;
}

// Takes what is queued at this moment and does not wait for more, so the sender must have done its
// work before the call.
template <class T>
std::vector<T> drain(base::Receiver<T>& rx) {
  std::vector<T> out;
  while (auto v = rx.try_recv()) out.push_back(std::move(*v));
  return out;
}

// The 16-bit samples of a fixture with the 44-byte header.
std::vector<std::int16_t> fixture_samples(const char* name) {
  std::string bytes = test::read_text(fixture(name));
  std::vector<std::int16_t> out((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Going through unsigned char keeps a low byte of 0x80 or more from being sign-extended over
    // the high byte.
    out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * i]) |
                                       (static_cast<unsigned char>(bytes[45 + 2 * i]) << 8));
  }
  return out;
}

TEST(CaptureState, SixteenKilohertzSamplesMoveOneStepTowardZeroAndTheLastWaitsForTheNextBuffer) {
  auto [tx, rx] = base::make_channel<Chunk>();
  CaptureState state(std::move(tx), std::nullopt, 1, 16'000, 1);
  // One sample more than a chunk: interpolation needs the following sample, so n samples at 16 kHz
  // yield n - 1 outputs.
  std::vector<std::int16_t> input(CHUNK_SAMPLES + 1, 0);
  // Input is divided by 32,768 and multiplied by 32,767, then cut toward zero: 16384 becomes 0.5 *
  // 32767 = 16383.5, so 16383, and 1 becomes 0.99997, so 0.
  const std::vector<std::pair<std::int16_t, std::int16_t>> edges = {
      {1, 0},         {-1, 0},          {32767, 32766}, {-32768, -32767},
      {16384, 16383}, {-16384, -16383}, {2, 1},         {-2, -1}};
  for (std::size_t i = 0; i < edges.size(); ++i) input[i] = edges[i].first;

  state.process(std::span(input).first(CHUNK_SAMPLES));
  // The buffer's last sample stays behind for interpolation with the next one.
  EXPECT_EQ(state.buffered_samples(), CHUNK_SAMPLES - 1);
  EXPECT_TRUE(drain(rx).empty());

  // This single sample is the neighbour the held one waited for; the chunk is now full and leaves
  // at once.
  state.process(std::span(input).subspan(CHUNK_SAMPLES));
  auto out = samples_of(drain(rx));
  ASSERT_EQ(out.size(), CHUNK_SAMPLES);
  for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(out[i], edges[i].second) << i;
  EXPECT_EQ(state.buffered_samples(), 0u);
}

TEST(CaptureState, FloatInputBeyondFullScaleIsClippedNotWrapped) {
  auto [tx, rx] = base::make_channel<Chunk>();
  CaptureState state(std::move(tx), std::nullopt, 1, 16'000, 1);
  std::vector<float> input(CHUNK_SAMPLES + 1, 0.0f);
  // 2.0 is held at 1.0 and gives 32767; -7.5 is held at -1.0 and gives -32767, not -32768, because
  // both signs are scaled by 32,767. 0.5 gives 16383.5, cut to 16383.
  input[0] = 2.0f;
  input[1] = -7.5f;
  input[2] = 1.0f;
  input[3] = -1.0f;
  input[4] = 0.5f;
  state.process(input);
  auto out = samples_of(drain(rx));
  ASSERT_EQ(out.size(), CHUNK_SAMPLES);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32767);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32767);
  EXPECT_EQ(out[4], 16383);
}

TEST(CaptureState, FractionalStepCarriesAcrossBuffersWithoutASeam) {
  // One second of a 440 Hz tone at 44.1 kHz: 16,000 output samples whatever the buffer sizes.
  constexpr double kRate = 44'100;
  // 2.75625 input samples for each output sample, so the read position seldom falls on a whole
  // sample.
  constexpr double kStep = kRate / 16'000;
  std::vector<float> input(44'100);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / kRate));
  }
  // 441 samples are exactly 160 steps, so the position starts each buffer afresh; 1000 and 37
  // leave a fraction that has to carry over to the next one.
  for (std::size_t buffer : {std::size_t{441}, std::size_t{1000}, std::size_t{37}}) {
    SCOPED_TRACE(buffer);
    auto [tx, rx] = base::make_channel<Chunk>();
    CaptureState state(std::move(tx), std::nullopt, 1, kRate, 1);
    for (std::size_t at = 0; at < input.size(); at += buffer) {
      state.process(std::span(input).subspan(at, std::min(buffer, input.size() - at)));
    }
    auto out = samples_of(drain(rx));
    // The last output, k = 15,999, reads at 44,097.24 and needs sample 44,098, which exists; the
    // next would read at 44,100, past the end. The 16,000 outputs fill whole chunks, so nothing
    // stays buffered.
    ASSERT_EQ(out.size(), 16'000u);
    EXPECT_EQ(state.buffered_samples(), 0u);
    for (std::size_t k = 0; k < out.size(); ++k) {
      // Computes each output from the whole input, as if there were no buffers. For k = 1 the
      // position is 2.75625, so sample 2 weighs 0.24375 and sample 3 weighs 0.75625. The tolerance
      // of 1 allows for a rounding difference that crosses a whole number before the cut.
      double p = k * kStep;
      auto i = static_cast<std::size_t>(p);
      double f = p - i;
      double x = (1 - f) * input[i] + f * input[i + 1];
      ASSERT_NEAR(out[k], std::trunc(x * 32767), 1.0) << k;
    }
  }
}

TEST(CaptureState, ClosedChunkChannelDiscardsTheAudioInsteadOfKeepingIt) {
  auto [tx, rx] = base::make_channel<Chunk>();
  CaptureState state(std::move(tx), std::nullopt, 1, 48'000, 2);
  { auto gone = std::move(rx); }
  // A tenth of a second in stereo, about one chunk of output. Over 50 rounds, samples kept after a
  // failed send would pile up far beyond one chunk.
  std::vector<float> buffer(2 * 4'800, 0.25f);
  for (int i = 0; i < 50; ++i) {
    state.process(buffer);
    EXPECT_LT(state.buffered_samples(), CHUNK_SAMPLES);
  }
}

TEST(CaptureState, DownMixAveragesEachCompleteFrame) {
  auto [tx, rx] = base::make_channel<Chunk>();
  CaptureState state(std::move(tx), std::nullopt, 1, 16'000, 3);
  // Three channels; the trailing incomplete frame (two samples) is ignored.
  std::vector<float> input(3 * (CHUNK_SAMPLES + 1) + 2, 0.0f);
  input[0] = 0.3f, input[1] = 0.6f, input[2] = -0.3f;  // average 0.2
  input[3] = 1.0f, input[4] = 1.0f, input[5] = -1.0f;  // average 1/3
  input[input.size() - 2] = 1.0f;
  input[input.size() - 1] = 1.0f;
  state.process(input);
  auto out = samples_of(drain(rx));
  ASSERT_EQ(out.size(), CHUNK_SAMPLES);
  // The expected averages are added up in float, in channel order, because the comparison is exact
  // and another rounding could change the result of the cut.
  float first = (0.3f + 0.6f + -0.3f) / 3.0f;
  float second = (1.0f + 1.0f + -1.0f) / 3.0f;
  EXPECT_EQ(out[0], static_cast<std::int16_t>(std::trunc(static_cast<double>(first) * 32767)));
  EXPECT_EQ(out[1], static_cast<std::int16_t>(std::trunc(static_cast<double>(second) * 32767)));
  EXPECT_EQ(out[CHUNK_SAMPLES - 1], 0);
  EXPECT_EQ(state.buffered_samples(), 0u);
}

// The RMS level has to be the same in both windows; the peak is given per window because it
// carries the sign of the loudest sample.
struct LevelCase {
  const char* name;
  std::vector<float> pattern;  // 16 kHz mono, repeated over two level windows
  float rms_level;
  float peak_levels[2];
};

TEST(CaptureState, LevelsFollowTheDecibelScale) {
  // 41 samples a period: 13 whole periods in each 533-sample window.
  std::vector<float> sine(41);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * i / 41.0 + 0.5));
  }
  // The expected values fit (dBFS + 55) / 45, held between 0 and 1. A peak of 0.1 is -20 dBFS and
  // gives 35 / 45 = 0.7777; 0.0005 is about -66 dBFS and gives 0. The peak then takes the sign of
  // its sample.
  const LevelCase cases[] = {
      {"digital silence", {0.0f}, 0.0f, {0.0f, 0.0f}},
      // The window is odd, so the second one starts on the negative half; the earlier of two
      // equally loud samples is the peak.
      {"full-scale square", {1.0f, -1.0f}, 1.0f, {1.0f, -1.0f}},
      {"loudest sample negative", {0.05f, -0.09f}, 0.7165f, {-0.7574f, -0.7574f}},
      // -20 dBFS peak, -23 dBFS RMS.
      {"sine at a tenth of full scale", sine, 0.7108f, {0.7777f, 0.7777f}},
      {"below the floor", {0.0005f, -0.0005f}, 0.0f, {0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = base::make_channel<Chunk>();
    auto [ltx, lrx] = base::make_channel<LevelSample>();
    CaptureState state(std::move(tx), std::move(ltx), 9, 16'000, 1);
    std::vector<float> input;
    // The extra sample is the one interpolation holds back: 1,067 inputs give the 1,066 outputs of
    // two 533-sample windows. The pattern may overshoot by less than one period, far too little
    // for a third window.
    while (input.size() < 2 * LEVEL_WINDOW + 1) {
      input.insert(input.end(), c.pattern.begin(), c.pattern.end());
    }
    state.process(input);
    auto levels = drain(lrx);
    ASSERT_EQ(levels.size(), 2u);
    for (std::size_t w = 0; w < 2; ++w) {
      EXPECT_EQ(levels[w].take_id, 9u);
      EXPECT_NEAR(levels[w].rms_level, c.rms_level, 1e-3) << w;
      EXPECT_NEAR(levels[w].peak_level, c.peak_levels[w], 1e-3) << w;
    }
  }
}

TEST(CaptureState, LevelTimesCountOutputSamplesWhateverTheDeviceRate) {
  for (double rate : {16'000.0, 48'000.0}) {
    SCOPED_TRACE(rate);
    auto [tx, rx] = base::make_channel<Chunk>();
    auto [ltx, lrx] = base::make_channel<LevelSample>();
    CaptureState state(std::move(tx), std::move(ltx), 3, rate, 1);
    // One sample more than a second, so that both rates yield exactly 16,000 outputs.
    std::vector<std::int16_t> second(static_cast<std::size_t>(rate) + 1, 1000);
    state.process(second);
    auto levels = drain(lrx);
    ASSERT_EQ(levels.size(), 16'000u / LEVEL_WINDOW);
    // The time marks the end of the window, counted in output samples: 533 / 16,000 s is 33.3125
    // ms. A second holds 30 whole windows, 15,990 samples, and the remaining 10 send no level.
    EXPECT_EQ(levels[0].time, std::chrono::nanoseconds(33'312'500));
    EXPECT_EQ(levels[1].time, std::chrono::nanoseconds(66'625'000));
    EXPECT_EQ(levels.back().time, std::chrono::nanoseconds(30 * 33'312'500));
    // Without a level channel only chunks are sent.
    auto [tx2, rx2] = base::make_channel<Chunk>();
    CaptureState quiet(std::move(tx2), std::nullopt, 3, rate, 1);
    quiet.process(second);
    EXPECT_EQ(drain(rx2).size(), 10u);
  }
}

// The scripted devices and recorders hold a pointer to clock_. As a fixture member it outlives the
// locals of a test body, so they can use it until they are destroyed.
class RecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedAudioInput> scripted(AudioScript script) {
    return ScriptedAudioInput::create(std::move(script), &clock_);
  }
  // A constant value rather than a wave: each resampled sample is then the same, and one second at
  // 16 kHz by default.
  static AudioScript tone(std::size_t frames = 16'000) {
    AudioScript s;
    s.i16.assign(frames, 1000);
    return s;
  }

  test::ManualExecutor clock_;
  test::LogCapture log_;
};

TEST_F(RecorderTest, FortyEightKilohertzStereoBecomesSixteenKilohertzMonoChunks) {
  auto script = AudioScript::from_wav_file(fixture("speech-en-48k-stereo.wav"));
  ASSERT_TRUE(script) << script.error();
  auto input = scripted(std::move(script).value());
  auto [tx, rx] = base::make_channel<Chunk>();
  auto [ltx, lrx] = base::make_channel<LevelSample>();

  // 77 is the take id, which must come back in the level samples.
  auto recorder = Recorder::start(std::move(tx), std::move(ltx), 77, {input, &clock_});
  ASSERT_TRUE(recorder) << recorder.error();
  clock_.advance(std::chrono::seconds(10));

  std::vector<std::int16_t> wav = fixture_samples("speech-en-48k-stereo.wav");
  // The samples are interleaved, two per frame. Output k reads frame 3k and needs frame 3k + 1 to
  // exist, so the last k is (frames - 2) / 3: 10 frames would give k = 0, 1 and 2, three outputs.
  std::size_t frames = wav.size() / 2;
  // The down-mix and resampling keep every third frame, the average of its two channels.
  std::size_t produced = (frames - 2) / 3 + 1;
  auto chunks = drain(rx);
  ASSERT_EQ(chunks.size(), produced / CHUNK_SAMPLES);
  auto out = samples_of(chunks);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Frame 3k starts at sample 6k. Dividing by 65,536 averages the two channels and scales 16-bit
    // values to 1.0 in one step.
    double mono = (wav[6 * k] + wav[6 * k + 1]) / 65536.0;
    ASSERT_EQ(out[k], static_cast<std::int16_t>(std::trunc(mono * 32767))) << k;
  }
  auto levels = drain(lrx);
  ASSERT_EQ(levels.size(), produced / LEVEL_WINDOW);
  EXPECT_EQ(levels[0].take_id, 77u);

  // Another test's microphone thread may still be logging its last line; look for ours.
  auto infos = log_.messages_starting_with("mic ");
  auto opened = std::find(infos.begin(), infos.end(),
                          "mic input: device='speech-en-48k-stereo.wav' format=i16 48000 Hz 2 ch "
                          "-> 16k mono s16le");
  ASSERT_NE(opened, infos.end());
  // Searching from the opening line onward also checks the order: the stream plays after the
  // device was announced.
  EXPECT_NE(std::find(opened, infos.end(), "mic stream playing"), infos.end());

  // Dropping the recorder closes the stream, and with it the session's chunk channel.
  { auto dropped = std::move(recorder).value(); }
  // The stream closes on the capture thread, so the channel's end can be checked only after this
  // wait.
  input->wait_until_closed(1);
  EXPECT_TRUE(rx.finished());
}

TEST_F(RecorderTest, CaptureGoesOnAfterTheSessionHasGone) {
  auto input = scripted(tone(48'000));
  auto [tx, rx] = base::make_channel<Chunk>();
  auto [ltx, lrx] = base::make_channel<LevelSample>();
  auto recorder = Recorder::start(std::move(tx), std::move(ltx), 5, {input, &clock_});
  ASSERT_TRUE(recorder);
  clock_.advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(drain(rx).empty());
  { auto gone = std::move(rx); }
  // Empties the level channel and keeps the count of the first half second, so the later count
  // covers just what came after the chunk receiver was dropped.
  std::size_t before = drain(lrx).size();
  clock_.advance(std::chrono::milliseconds(2500));
  EXPECT_GT(drain(lrx).size(), before);
  // Losing the receiver must not close the stream; only dropping the recorder below does.
  EXPECT_EQ(input->streams_closed(), 0);
  { auto dropped = std::move(recorder).value(); }
  input->wait_until_closed(1);
}

// The take's recording is what the microphone delivered: every chunk, in order, also after the
// session that streamed them has gone.
TEST_F(RecorderTest, TheTakesRecordingKeepsEveryChunkAfterTheSessionHasGone) {
  auto input = scripted(tone(48'000));
  auto [tx, rx] = base::make_channel<Chunk>();
  auto recording = std::make_shared<net::RecordingSink>();
  // The sink is handed over beside the channel, so it can go on filling when the receiver is gone.
  auto recorder = Recorder::start(std::move(tx), std::nullopt, 5, {input, &clock_, recording});
  ASSERT_TRUE(recorder);
  clock_.advance(std::chrono::milliseconds(500));
  std::vector<std::uint8_t> sent;
  for (const Chunk& c : drain(rx)) sent.insert(sent.end(), c.begin(), c.end());
  ASSERT_FALSE(sent.empty());
  { auto gone = std::move(rx); }
  clock_.advance(std::chrono::milliseconds(2500));

  // Three seconds at 16 kHz, less the sample the resampler holds for the next buffer.
  std::vector<std::uint8_t> kept = recording->snapshot();
  // 47,999 samples make 29 whole chunks of 1,600. The division comes first on purpose: it drops
  // the unfinished chunk, which is not in the recording.
  EXPECT_EQ(kept.size(), (48'000 - 1) / CHUNK_SAMPLES * CHUNK_BYTES);
  ASSERT_GE(kept.size(), sent.size());
  // What the session received has to be the start of the recording, byte for byte, with no gap
  // where the session left.
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), kept.begin()));
  { auto dropped = std::move(recorder).value(); }
  input->wait_until_closed(1);
}

TEST_F(RecorderTest, ScriptPlaysInRealTimeWithoutAClock) {
  AudioScript s;
  s.i16.assign(4'000, 500);
  // 4,000 frames in buffers of 800 make the five buffers waited for below.
  s.frames_per_buffer = 800;
  auto input = ScriptedAudioInput::create(std::move(s));
  auto [tx, rx] = base::make_channel<Chunk>();
  auto recorder = Recorder::start(std::move(tx), std::nullopt, 1, {input});
  ASSERT_TRUE(recorder) << recorder.error();
  // A quarter of a second of audio, paced by the device's own thread.
  input->wait_until_played(5);
  // 4,000 frames yield 3,999 outputs, which is two whole chunks; the other 799 are not sent. Each
  // 500 becomes 499.98 and is cut to 499.
  EXPECT_EQ(samples_of(drain(rx)), std::vector<std::int16_t>(2 * CHUNK_SAMPLES, 499));
  { auto dropped = std::move(recorder).value(); }
  input->wait_until_closed(1);
  EXPECT_TRUE(rx.finished());
}

// `script` is a plain function pointer, so the lambdas in the table cannot capture anything; they
// arm the device they are given.
struct StartFailureCase {
  const char* name;
  void (*script)(ScriptedAudioInput&);
  os::SampleFormat format;
  const char* expected;
};

TEST_F(RecorderTest, FailedStartsReturnTheirTextAndEndTheChunkChannel) {
  // The start of each text tells which step failed, and the device's own reason follows where it
  // gave one. The last case throws on the microphone thread, so the caller gets a text although
  // that thread reported nothing.
  const StartFailureCase cases[] = {
      {"no device", [](ScriptedAudioInput& in) { in.fail_next_start(StartStep::Device); },
       os::SampleFormat::I16, "no default input device"},
      {"configuration unreadable",
       [](ScriptedAudioInput& in) { in.fail_next_start(StartStep::Config, "device busy"); },
       os::SampleFormat::I16, "default input config: device busy"},
      {"unsupported format", [](ScriptedAudioInput&) {}, os::SampleFormat::Other,
       "unsupported sample format: u8"},
      {"stream cannot open",
       [](ScriptedAudioInput& in) { in.fail_next_start(StartStep::Build, "Device unavailable"); },
       os::SampleFormat::I16, "build input stream: Device unavailable"},
      {"stream cannot start",
       [](ScriptedAudioInput& in) { in.fail_next_start(StartStep::Play, "Internal error"); },
       os::SampleFormat::F32, "play input stream: Internal error"},
      {"thread dies without a word", [](ScriptedAudioInput& in) { in.throw_on_next_start(); },
       os::SampleFormat::I16, "mic thread exited before init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioScript s = tone();
    s.config.format = c.format;
    s.config.format_name = c.format == os::SampleFormat::Other ? "u8"
                           : c.format == os::SampleFormat::F32 ? "f32"
                                                               : "i16";
    if (c.format == os::SampleFormat::F32) s.f32.assign(16'000, 0.1f);
    auto input = scripted(std::move(s));
    // Arms the failure before the start, since it applies to the next start of this device.
    c.script(*input);
    auto [tx, rx] = base::make_channel<Chunk>();
    auto [ltx, lrx] = base::make_channel<LevelSample>();
    auto recorder = Recorder::start(std::move(tx), std::move(ltx), 1, {input, &clock_});
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error(), c.expected);
    // Both channels must have lost their sender, or a session waiting for audio would not learn
    // that none will come.
    EXPECT_TRUE(rx.finished());
    EXPECT_TRUE(lrx.finished());
    // Holds for every step: failures before a stream opens leave both counts at 0, and a stream
    // that opened but could not play must be closed again.
    EXPECT_EQ(input->streams_opened(), input->streams_closed());
  }
}

TEST_F(RecorderTest, ADeviceAnnouncingNoSampleRateIsRefusedInsteadOfSpinning) {
  AudioScript s = tone();
  // The resampling step is the device rate over 16,000; at 0 the read position would not move on
  // and output would not end. The start is refused before a stream is opened.
  s.config.sample_rate = 0;
  auto input = scripted(std::move(s));
  auto [tx, rx] = base::make_channel<Chunk>();
  auto recorder = Recorder::start(std::move(tx), std::nullopt, 1, {input, &clock_});
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error(), "unsupported sample rate: 0");
  EXPECT_TRUE(rx.finished());
  EXPECT_EQ(input->streams_opened(), 0);
}

TEST_F(RecorderTest, UnreadableDeviceNameStillCaptures) {
  auto input = scripted(tone());
  // The name serves just the log line, so failing to read it does not fail the start; "<unknown>"
  // stands in for it.
  input->fail_next_start(StartStep::Name);
  auto [tx, rx] = base::make_channel<Chunk>();
  auto recorder = Recorder::start(std::move(tx), std::nullopt, 1, {input, &clock_});
  ASSERT_TRUE(recorder) << recorder.error();
  auto infos = log_.messages_starting_with("mic input: ");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], "mic input: device='<unknown>' format=i16 16000 Hz 1 ch -> 16k mono s16le");
  clock_.advance(std::chrono::seconds(1));
  // 16,000 frames give 15,999 outputs, one short of a tenth chunk.
  EXPECT_EQ(drain(rx).size(), 9u);
  { auto dropped = std::move(recorder).value(); }
  input->wait_until_closed(1);
}

TEST_F(RecorderTest, StartGivesUpAfterFiveSecondsAndALateStreamStopsAtOnce) {
  auto input = scripted(tone());
  input->hold_next_start();
  auto [tx, rx] = base::make_channel<Chunk>();
  // Starts out empty because the other thread fills it in.
  std::optional<base::Result<Recorder, std::string>> result;
  std::atomic<bool> returned{false};
  // The caller blocks, as the main thread does; the test drives the clock meanwhile.
  std::thread caller([&, tx = std::move(tx)]() mutable {
    // The result is stored before the flag is raised, and the test reads it only after join(), so
    // the two threads do not touch it at the same time.
    result.emplace(Recorder::start(std::move(tx), std::nullopt, 1, {input, &clock_}));
    returned = true;
  });
  // Makes sure the start is really stuck in the device before the clock moves.
  input->wait_until_held();
  clock_.advance(std::chrono::milliseconds(4'999));
  EXPECT_FALSE(returned.load());
  // Completes the 5,000 ms: at 4,999 the caller still has to be waiting, and this last millisecond
  // releases it. Without the timeout, join() would block for good.
  clock_.advance(std::chrono::milliseconds(1));
  caller.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), "mic init timed out after 5s");

  // The thread finishes its set-up late, finds nobody waiting and closes the stream again.
  input->release_start();
  input->wait_until_closed(1);
  // One stream was opened, late, and the wait above saw it closed, so the abandoned start leaves
  // no device running.
  EXPECT_EQ(input->streams_opened(), 1);
  EXPECT_TRUE(rx.finished());
}

TEST(SystemAudioInput, NoDeviceFailsCleanlyAndQuietly) {
  // The machine's own input: the Linux host's ALSA device.
  os::sim::FreshWorld world;
  world->set_host(os::linux_desktop::host());
  // Whatever ALSA would print while it looks for a card goes to this file instead.
  test::TempHome home;
  fs::path err_file = home.tmp() / "stderr.txt";
  // Keeps the real stderr for restoring. The redirection works on descriptor 2 itself, because a C
  // library writes there without going through the C++ streams.
  int saved = ::dup(2);
  int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  ::close(fd);
  auto [tx, rx] = base::make_channel<Chunk>();
  auto result =
      Recorder::start(std::move(tx), std::nullopt, 1, {os::desktop().microphone.system_input()});
  ::dup2(saved, 2);
  ::close(saved);
  // With a device present, the start succeeds and the failure cannot be tested; the recorder in
  // `result` ends with the scope.
  if (result) GTEST_SKIP() << "this machine has an audio input device";
  EXPECT_EQ(result.error(), "no default input device");
  // An empty file means that the search for a device printed nothing to stderr.
  EXPECT_EQ(test::read_text(err_file), "");
}

TEST_F(RecorderTest, AnAudioSystemThatDoesNotAnswerFailsTheStartWithItsReason) {
  auto input = scripted(tone());
  // The reason given here is returned as it is, with no step name in front, and replaces the usual
  // "no default input device".
  input->fail_next_start(StartStep::Device, os::AUDIO_SYSTEM_NOT_ANSWERING);
  auto [tx, rx] = base::make_channel<Chunk>();
  auto failed = Recorder::start(std::move(tx), std::nullopt, 1, {input, &clock_});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "audio system not answering");
  EXPECT_TRUE(rx.finished());

  // The next take asks again and records.
  auto [tx2, rx2] = base::make_channel<Chunk>();
  // The same device object is used again: the failure was armed for one start, and nothing of it
  // may linger.
  auto started = Recorder::start(std::move(tx2), std::nullopt, 2, {input, &clock_});
  ASSERT_TRUE(started) << started.error();
  clock_.advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(drain(rx2).empty());
  { auto dropped = std::move(started).value(); }
  input->wait_until_closed(1);
  // Just the second start opened a stream; the failed one ended before that step.
  EXPECT_EQ(input->streams_opened(), 1);
}

}  // namespace
}  // namespace tq::audio
