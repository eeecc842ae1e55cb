/*
 * Checks how recordings are written, read back and deleted as WAV files, one per row id. Each test
 * works in a temporary home that HOME and TMPDIR point to, calls the store, then looks at raw
 * bytes, directory contents and captured warnings. Failures are expected as an empty result with a
 * logged warning, so many tests check both. A private folder redirects the same calls for as long
 * as it lives.
 */
#include "session/audio_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::audio_store {
namespace {

namespace fs = std::filesystem;

// The environment is set in the constructor, before a test body can ask the store for a path. env_
// is declared after home_, so it is destroyed before the temporary home is.
class AudioStoreTest : public ::testing::Test {
 protected:
  AudioStoreTest() {
    env_.set("HOME", home_.home().string());
    env_.set("TMPDIR", home_.tmp().string());
  }
  fs::path audio_dir() const { return home_.data_dir() / "audio"; }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : log_.at_level(log::Level::Warn)) out.push_back(e.message);
    return out;
  }

  test::TempHome home_;
  test::EnvGuard env_;
  test::LogCapture log_;
};

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::string text = test::read_text(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Little-endian, as WAV stores its lengths: A4 0C 00 00 reads as 0x0CA4 = 3236. The top byte is
// cast first so that its shift cannot reach the sign bit of an int. The caller makes sure that
// four bytes exist at `at`.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST_F(AudioStoreTest, PathIsTheRowIdInTheAudioFolderAndCreatesNothing) {
  EXPECT_EQ(path_for(42), audio_dir() / "42.wav");
  EXPECT_FALSE(fs::exists(home_.data_dir()));
  // Without HOME there is no folder to name, so both the path and the write come back empty.
  env_.unset("HOME");
  EXPECT_EQ(path_for(42), std::nullopt);
  EXPECT_EQ(write_wav(42, std::vector<std::uint8_t>(10)), std::nullopt);
}

TEST_F(AudioStoreTest, EmptyRecordingIsExactlyTheHeader) {
  // The length at byte 4 is 36, the 44-byte header less its first 8 bytes. 0x3e80 is 16,000
  // samples a second and 0x7d00 is 32,000 bytes a second, from one channel of 2-byte samples.
  const std::vector<std::uint8_t> golden = {
      'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
      ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3e, 0,   0,   0x00, 0x7d,
      0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  auto path = write_wav(1, {});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, audio_dir() / "1.wav");
  EXPECT_EQ(file_bytes(*path), golden);
  EXPECT_EQ(wav_header(0), golden);
}

TEST_F(AudioStoreTest, HeaderLengthsFollowTheData) {
  // The odd length shows that no padding byte is added: 3 bytes of data give a 47-byte file with
  // the lengths 39 and 3.
  for (std::size_t len : {std::size_t{3}, std::size_t{3200}}) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> pcm(len);
    for (std::size_t i = 0; i < len; ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
    auto path = write_wav(7, pcm);
    ASSERT_TRUE(path);
    auto bytes = file_bytes(*path);
    ASSERT_EQ(bytes.size(), 44 + len);
    EXPECT_EQ(u32_at(bytes, 4), len + 36);
    EXPECT_EQ(u32_at(bytes, 40), len);
    // Bytes 8 to 39 do not depend on the data; just the two length fields around them do.
    const std::vector<std::uint8_t> fixed_part = wav_header(0);
    EXPECT_TRUE(std::equal(fixed_part.begin() + 8, fixed_part.begin() + 40, bytes.begin() + 8));
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), bytes.begin() + 44));
  }
  // A rewrite truncates the longer recording that was there.
  auto path = write_wav(7, std::vector<std::uint8_t>(2));
  ASSERT_TRUE(path);
  // 44 header bytes and 2 of data; a leftover tail of the 3,200-byte recording would make it
  // 3,244.
  EXPECT_EQ(fs::file_size(*path), 46u);
}

TEST_F(AudioStoreTest, ReadGivesBackThePcmAfterTheHeader) {
  std::vector<std::uint8_t> pcm(3200);
  // The values run through 0 to 255 again and again, so a read starting at the wrong offset would
  // not match.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i);
  auto path = write_wav(7, pcm);
  ASSERT_TRUE(path);
  EXPECT_EQ(read_pcm(*path), pcm);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(AudioStoreTest, ReadRefusesShortForeignAndMissingFiles) {
  fs::create_directories(audio_dir());
  // Writing an empty recording succeeds, but reading it is refused: a bare header counts as too
  // short.
  auto empty = write_wav(1, {});
  ASSERT_TRUE(empty);
  fs::path foreign = audio_dir() / "2.wav";
  // 64 bytes, longer than a header, so it is the content and not the length that gets it refused.
  test::write_text(foreign, "RIFX" + std::string(60, 'x'));
  fs::path missing = audio_dir() / "3.wav";

  EXPECT_EQ(read_pcm(*empty), std::nullopt);
  EXPECT_EQ(read_pcm(foreign), std::nullopt);
  EXPECT_EQ(read_pcm(missing), std::nullopt);
  // One warning per refused read, in call order. The missing file reports the system's error
  // instead of the format text.
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "audio_store: \"" + empty->string() + "\" too short or not a WAV",
                            "audio_store: \"" + foreign.string() + "\" too short or not a WAV",
                            "audio_store: read \"" + missing.string() +
                                "\" failed: No such file or directory (os error 2)",
                        }));
}

TEST_F(AudioStoreTest, WriteReportsAFolderThatCannotBeCreated) {
  // "Library" is a file, so the data directory cannot exist.
  test::write_text(home_.home() / "Library", "not a folder");
  EXPECT_EQ(write_wav(5, std::vector<std::uint8_t>(4)), std::nullopt);
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  // Compares just the start of the message, because the rest depends on the path and the system's
  // wording.
  EXPECT_EQ(w[0].rfind("audio_store: create dir failed: ", 0), 0u) << w[0];
}

// A write the file system stops half-way (here the file-size limit, which stops it as a full disk
// does) leaves no empty or partial recording, and a recording it was to replace stays whole.
TEST_F(AudioStoreTest, AWriteStoppedHalfWayLeavesNothingBehind) {
  // With its header this takes 144 bytes, well under the 16 KiB limit set below, while the
  // 64,000-byte recording goes past it.
  const std::vector<std::uint8_t> small(100, 3);
  ASSERT_TRUE(write_wav(3, small));
  const std::vector<std::uint8_t> large(64'000, 9);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Growing a file past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with an error code instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Lowers just the soft limit; with the hard limit kept, the old value can be restored without
  // privileges.
  rlimit limit{16 * 1024, old_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Both results are collected before anything is checked, so the limit and the signal handler are
  // back in place whatever the outcome.
  auto replaced = write_wav(3, large);
  auto fresh = write_wav(4, large);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(replaced, std::nullopt);
  EXPECT_EQ(fresh, std::nullopt);
  EXPECT_EQ(read_pcm(audio_dir() / "3.wav"), small);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(audio_dir())) {
    names.push_back(entry.path().filename().string());
  }
  // The full listing also rules out a temporary file left under another name, besides a partial
  // 4.wav.
  EXPECT_EQ(names, std::vector<std::string>{"3.wav"});
  auto w = warnings();
  ASSERT_EQ(w.size(), 2u) << ::testing::PrintToString(w);
  EXPECT_EQ(w[1], "audio_store: write \"" + (audio_dir() / "4.wav").string() +
                      "\" failed: File too large (os error 27)");
}

TEST_F(AudioStoreTest, DeleteRemovesARecordingAndIsSilentForAMissingOne) {
  auto path = write_wav(9, std::vector<std::uint8_t>(10));
  ASSERT_TRUE(path);
  delete_file(*path);
  EXPECT_FALSE(fs::exists(*path));
  // The second delete finds nothing, and row 123 was not written at all; neither may log at any
  // level.
  delete_file(*path);
  delete_file(audio_dir() / "123.wav");
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(AudioStoreTest, DeleteLeavesAnythingButARecordingAlone) {
  fs::create_directories(audio_dir());
  // Near misses: either outside the audio folder, or inside it with a name that is not digits
  // followed by ".wav".
  const fs::path victims[] = {
      home_.home() / "notes.txt",      home_.home() / "12.wav", audio_dir() / "notes.wav",
      audio_dir() / "12.wav.bak",      audio_dir() / "12a.wav", audio_dir() / ".wav",
      home_.data_dir() / "history.db",
  };
  for (const auto& v : victims) test::write_text(v, "keep me");
  // Besides the victims' own paths, this tries paths that climb out of the audio folder with ".."
  // and a relative one, which have to be refused although their last part may look like a
  // recording.
  const fs::path attempts[] = {
      home_.home() / "notes.txt",        home_.home() / "12.wav",
      audio_dir() / "notes.wav",         audio_dir() / "12.wav.bak",
      audio_dir() / "12a.wav",           audio_dir() / ".wav",
      audio_dir() / ".." / "history.db", audio_dir() / ".." / ".." / ".." / ".." / "12.wav",
      fs::path("audio") / "12.wav",
  };
  for (const auto& a : attempts) delete_file(a);
  for (const auto& v : victims) EXPECT_TRUE(fs::exists(v)) << v;
  // Each refusal logs one warning, nine in all, unlike the silent delete of a recording that is
  // already gone.
  EXPECT_EQ(warnings().size(), std::size(attempts));
}

TEST_F(AudioStoreTest, PrivateFolderTakesTheRecordingsWhileItLives) {
  auto real = write_wav(1, std::vector<std::uint8_t>{1, 2, 3, 4});
  ASSERT_TRUE(real);
  fs::path private_path;
  {
    // The inner block bounds the folder's life: it must be gone before the last two checks, which
    // expect its directory removed and paths back in the real audio folder.
    auto folder = PrivateFolder::create();
    ASSERT_TRUE(folder);
    private_path = folder->path();
    EXPECT_EQ(private_path.parent_path(), home_.tmp());
    struct stat st {};
    ASSERT_EQ(::stat(private_path.c_str(), &st), 0);
    // The mask drops the file-type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto written = write_wav(1, std::vector<std::uint8_t>{9, 9});
    ASSERT_TRUE(written);
    // Same row id as the real recording, so only the folder keeps the two apart.
    EXPECT_EQ(*written, private_path / "1.wav");
    // The real history's recording of row 1 is neither overwritten nor deletable from here.
    delete_file(*real);
    EXPECT_EQ(read_pcm(*real), (Pcm{1, 2, 3, 4}));
    delete_file(*written);
    EXPECT_FALSE(fs::exists(*written));
  }
  EXPECT_FALSE(fs::exists(private_path));
  EXPECT_EQ(path_for(1), audio_dir() / "1.wav");
}

}  // namespace
}  // namespace tq::audio_store
