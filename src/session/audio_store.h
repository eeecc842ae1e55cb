#pragma once
// The recordings beside the history: one WAV file per history row ("audio/<id>.wav" in the data
// directory), so a take can be recognised again or played back. The controller writes and reads
// them; the history deletes them before their rows. Failures are logged and read as "none".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/temp_folder.h"

namespace tq::audio_store {

// 16 kHz mono signed 16-bit little-endian PCM, exactly as streamed to the server.
using Pcm = std::vector<std::uint8_t>;

inline constexpr std::size_t WAV_HEADER_LEN = 44;

// The folder the recordings of this run go to: "<data_dir>/audio", or the private folder while
// one is active (see PrivateFolder); none without a data directory.
std::optional<std::filesystem::path> folder();
// The recording of row `id` ("42.wav" for row 42) in folder(); creates nothing.
std::optional<std::filesystem::path> path_for(std::int64_t id);
// The 44-byte header of a 16 kHz mono 16-bit recording of `data_len` bytes.
std::vector<std::uint8_t> wav_header(std::uint32_t data_len);
// Writes the recording of row `id`, creating the folder; the path, or none (logged). The file is
// written under a temporary name and renamed into place, so a write that fails (a full disk, a
// folder that refuses it) leaves no empty or partial recording behind.
std::optional<std::filesystem::path> write_wav(std::int64_t id, std::span<const std::uint8_t> pcm);
// write_wav without the log: the path, or the warning it would log.
base::Result<std::filesystem::path, std::string> try_write_wav(std::int64_t id,
                                                               std::span<const std::uint8_t> pcm);
// The header and the bytes as a recording at `path`, written as write_wav writes (the folder
// must exist); the system's error text on failure.
base::Result<void, std::string> write_wav_at(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> pcm);
// Everything after the header of a file longer than the header that starts with "RIFF".
std::optional<Pcm> read_pcm(const std::filesystem::path& path);
// Removes a recording. A missing file is silent. Only a file named by digits and ".wav" directly
// in folder() is ever removed: the path comes from a database file, and an edited or damaged one
// must not be able to delete anything else.
void delete_file(const std::filesystem::path& path);

// While alive, recordings go to a fresh private (0700) temporary folder instead of the data
// directory, and the folder is removed with it (or at exit). The history takes one when it falls
// back to an in-memory database, whose row ids start again at 1 and would otherwise overwrite
// the recordings of the real history.
class PrivateFolder {
 public:
  // None when the folder cannot be created (logged).
  static std::unique_ptr<PrivateFolder> create();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  explicit PrivateFolder(base::PrivateTempFolder folder) : folder_(std::move(folder)) {}
  base::PrivateTempFolder folder_;
};

}  // namespace tq::audio_store
