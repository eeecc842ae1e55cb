/*
 * Builds two short cue sounds as WAV files and plays them from disk. The first play of a cue in a
 * process finds or writes its file and remembers the path, and later plays reuse it. Samples are
 * computed note by note, then wrapped in a RIFF header. A cue whose file could not be made stays
 * silent.
 */
#include "system/cue_sound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include "base/files.h"
#include "os/desktop.h"
#include "os/sound_output.h"

namespace tq::platform {
namespace {

constexpr int kSampleRate = 44'100;
constexpr CueNote kStartNotes[] = {{440.0f, 70}, {659.25f, 150}};
constexpr CueNote kStopNotes[] = {{659.25f, 70}, {440.0f, 200}};

// Least significant byte first, as WAV requires: 44,100 is 0xAC44 and is written as 44 AC 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

std::vector<std::int16_t> synthesize(std::span<const CueNote> notes) {
  std::vector<std::int16_t> samples;
  for (const CueNote& note : notes) {
    // Multiplied before dividing to keep the precision: 70 ms gives 70 * 44,100 / 1000 = 3,087
    // samples. The product must fit an int, which holds for notes up to about 48 seconds.
    const int n = note.duration_ms * kSampleRate / 1000;
    const float nf = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      const float fi = static_cast<float>(i);
      // Falls from 1 to about 0.05 (e to the power of -3) by the end of the note.
      const float decay = std::exp(-fi / (nf / 3.0f));
      const float attack = std::min(fi / 617.0f, 1.0f);
      // The last 882 samples, 20 ms, fade linearly towards zero, so a note does not end in a
      // click. For 3,087 samples the fade starts at index 2,205 with 882 / 882 = 1, so it joins
      // without a jump.
      const float release = i + 882 < n ? 1.0f : (nf - fi) / 882.0f;
      const float value = std::sin(2.0f * std::numbers::pi_v<float> * note.frequency_hz * fi /
                                   static_cast<float>(kSampleRate)) *
                          decay * attack * 0.07f * release * 32767.0f;
      const float clamped = std::clamp(std::trunc(value), -32768.0f, 32767.0f);
      samples.push_back(static_cast<std::int16_t>(clamped));
    }
  }
  return samples;
}

// A regular file (not a link) that this user owns: anything else in a shared temporary
// directory may have been planted there.
bool our_regular_file(const std::filesystem::path& path) {
  // Opened first and then examined through the descriptor, so the answers describe the very file
  // that was opened, even if the path is replaced meanwhile.
  auto fd = base::open_no_follow(path, O_RDONLY);
  if (!fd) return false;
  struct stat st {};
  return ::fstat(fd.value().get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

struct Cue {
  std::once_flag once;
  std::optional<std::filesystem::path> path;
};

void play(Cue& cue, std::string_view name, std::span<const CueNote> notes) {
  // A failure is remembered too: path stays empty and synthesis is not tried again in this
  // process.
  std::call_once(cue.once, [&] {
    if (auto dir = base::temp_dir()) cue.path = synthesize_cue_wav(dir.value(), name, notes);
  });
  if (cue.path) (void)os::desktop().sound_output.play_file(*cue.path);
}

}  // namespace

std::string cue_wav_bytes(std::span<const CueNote> notes) {
  const std::vector<std::int16_t> samples = synthesize(notes);
  const auto data_len = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_len);
  out += "RIFF";
  // The RIFF size leaves out its own 8 leading bytes: 44 of header less 8 is 36, plus the samples.
  put_u32(out, data_len + 36);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kSampleRate);
  // Bytes per second: one channel of two bytes per sample. This, the 2-byte frame and the 16 bits
  // below must change together.
  put_u32(out, kSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_len);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::optional<std::filesystem::path> synthesize_cue_wav(const std::filesystem::path& dir,
                                                        std::string_view name,
                                                        std::span<const CueNote> notes) {
  const std::string file = "talvo-quorl-cue-" + std::string(name) + "-v3.wav";
  const std::filesystem::path path = dir / file;
  // An existing file is reused without comparing its content to the notes, so changed notes are
  // heard only under a changed file name.
  if (our_regular_file(path)) return path;
  // Written aside and renamed, so a crash never leaves a truncated cue to be reused.
  const std::filesystem::path temp = dir / (file + "." + std::to_string(::getpid()) + ".tmp");
  if (!base::write_file_atomic(path, cue_wav_bytes(notes), temp)) return std::nullopt;
  return path;
}

void play_start_cue() {
  static Cue cue;
  play(cue, "start", kStartNotes);
}

void play_stop_cue() {
  static Cue cue;
  play(cue, "stop", kStopNotes);
}

}  // namespace tq::platform
