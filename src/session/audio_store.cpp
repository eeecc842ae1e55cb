/*
 * Stores PCM samples as WAV files named after a row id, reads them back as bare samples and
 * deletes them. Where they go is decided by folder(), which asks a mutex-guarded registry of
 * private folders first and the data directory second, so creating or dropping a PrivateFolder
 * redirects later writes and deletions. A write passes from write_wav through try_write_wav to
 * write_wav_at; errors come back up as text, and write_wav logs them.
 */
#include "session/audio_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "core/config.h"

namespace tq::audio_store {

namespace {

constexpr const char* kTarget = "talvo_quorl_client::audio_store";

using base::quoted;

// The private folders alive in this run; the newest one receives the recordings. Whatever is
// still registered at exit is removed then.
struct PrivateFolders {
  std::mutex mutex;
  std::vector<std::filesystem::path> live;

  // Runs at process exit without taking the lock. The error_code overload keeps a failed removal
  // from throwing out of a destructor, and the loop goes on to the next folder.
  ~PrivateFolders() {
    for (const auto& path : live) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

// Built on first use and destroyed at exit, which is what triggers the clean-up of folders still
// registered.
PrivateFolders& private_folders() {
  static PrivateFolders folders;
  return folders;
}

// Low byte first, as WAV fields are stored: 16000 (0x3E80) becomes 80 3E.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The parameter type admits only four-character literals; the fifth element is the terminating
// zero, which is not copied.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

bool is_recording_name(const std::string& name) {
  constexpr std::string_view suffix = ".wav";
  // A bare ".wav" must be refused here, because all_of is true for an empty range. "42.wav"
  // passes, "-1.wav" and "4a.wav" do not.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
  return std::all_of(name.begin(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::filesystem::path> folder() {
  {
    // The inner block releases the lock before the data directory is looked up.
    auto& folders = private_folders();
    std::lock_guard lock(folders.mutex);
    if (!folders.live.empty()) return folders.live.back();
  }
  auto data = config::data_dir();
  if (!data) return std::nullopt;
  return *data / "audio";
}

std::optional<std::filesystem::path> path_for(std::int64_t id) {
  auto dir = folder();
  if (!dir) return std::nullopt;
  return *dir / (std::to_string(id) + ".wav");
}

std::vector<std::uint8_t> wav_header(std::uint32_t data_len) {
  std::vector<std::uint8_t> h;
  h.reserve(WAV_HEADER_LEN);
  put_tag(h, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes: 3,200 bytes of
  // samples give 3,236.
  put_u32(h, data_len + 36);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put_u32(h, 16);     // format chunk size
  put_u16(h, 1);      // PCM
  put_u16(h, 1);      // channels
  put_u32(h, 16000);  // sample rate
  put_u32(h, 32000);  // byte rate
  put_u16(h, 2);      // block align
  put_u16(h, 16);     // bits per sample
  put_tag(h, "data");
  put_u32(h, data_len);
  return h;
}

base::Result<void, std::string> write_wav_at(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> pcm) {
  const std::vector<std::uint8_t> header = wav_header(static_cast<std::uint32_t>(pcm.size()));
  // Header and samples are joined first so that one atomic write covers both.
  std::string bytes(header.begin(), header.end());
  bytes.append(pcm.begin(), pcm.end());
  return base::write_file_atomic(path, bytes);
}

base::Result<std::filesystem::path, std::string> try_write_wav(std::int64_t id,
                                                               std::span<const std::uint8_t> pcm) {
  auto path = path_for(id);
  if (!path) return base::err(std::string("audio_store: no data directory"));
  // The data directory and its "audio" folder are this user's alone, as are the recordings.
  const std::filesystem::path dir = path->parent_path();
  // Parent before child, and the second call only after the first succeeded, so `made` holds the
  // first error.
  auto made = base::create_private_dir(dir.parent_path());
  if (made) made = base::create_private_dir(dir);
  if (!made) return base::err("audio_store: create dir failed: " + made.error());
  if (auto written = write_wav_at(*path, pcm); !written) {
    return base::err("audio_store: write " + quoted(*path) + " failed: " + written.error());
  }
  return *path;
}

std::optional<std::filesystem::path> write_wav(std::int64_t id, std::span<const std::uint8_t> pcm) {
  // Without a data directory there is nowhere to write, and nothing to say.
  if (!path_for(id)) return std::nullopt;
  auto written = try_write_wav(id, pcm);
  if (!written) {
    TQ_WARN(kTarget, written.error());
    return std::nullopt;
  }
  return std::move(written).value();
}

std::optional<Pcm> read_pcm(const std::filesystem::path& path) {
  // A link at a recording's name is no recording of ours: what it points to is never sent.
  auto bytes = base::read_file(path, /*follow_links=*/false);
  if (!bytes) {
    TQ_WARN(kTarget, "audio_store: read " + quoted(path) + " failed: " + bytes.error());
    return std::nullopt;
  }
  const std::string& b = bytes.value();
  // The `<=` also refuses a file that is all header, so a returned Pcm is never empty.
  if (b.size() <= WAV_HEADER_LEN || b.compare(0, 4, "RIFF") != 0) {
    TQ_WARN(kTarget, "audio_store: " + quoted(path) + " too short or not a WAV");
    return std::nullopt;
  }
  // Relies on the fixed layout wav_header writes: the samples start at byte 44, and the size
  // fields are not consulted.
  return Pcm(b.begin() + WAV_HEADER_LEN, b.end());
}

void delete_file(const std::filesystem::path& path) {
  auto dir = folder();
  // Paths are compared as spelled, without resolving links or "..". While a private folder is
  // active, a recording in the data directory is refused too.
  if (!dir || path.parent_path() != *dir || !is_recording_name(path.filename().string())) {
    TQ_WARN(kTarget, "audio_store: not deleting " + quoted(path) + ": not a recording path");
    return;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    TQ_WARN(kTarget, "audio_store: delete " + quoted(path) + " failed: " + base::errno_text(errno));
  }
}

std::unique_ptr<PrivateFolder> PrivateFolder::create() {
  auto made = base::PrivateTempFolder::create("recordings");
  if (!made) {
    TQ_WARN(kTarget, "audio_store: create private folder failed: " + made.error());
    return nullptr;
  }
  auto& folders = private_folders();
  std::lock_guard lock(folders.mutex);
  // The path has to be copied into the registry before `made` is moved from below.
  folders.live.push_back(made.value().path());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<PrivateFolder>(new PrivateFolder(std::move(made).value()));
}

// Unregisters before the member folder_ is destroyed, so folder() stops handing out this path
// first. Erasing by value allows any order of destruction; an older folder still alive becomes
// current again.
PrivateFolder::~PrivateFolder() {
  auto& folders = private_folders();
  std::lock_guard lock(folders.mutex);
  std::erase(folders.live, path());
}

}  // namespace tq::audio_store
