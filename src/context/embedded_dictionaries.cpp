#include "context/embedded_dictionaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <openssl/evp.h>
#include <zstd.h>

#include "base/files.h"

namespace tq::screen_terms {
namespace {

// The segmenter's files, compressed at build time: name, size and SHA-256 of the original, and
// the zstd frame.
struct EmbeddedDictionary {
  std::string_view name;
  std::uint64_t size;
  std::string_view sha256;
  std::string_view packed;
};

#include "segmenter_dictionaries.inc"

const EmbeddedDictionary* embedded(std::string_view name) {
  for (const EmbeddedDictionary& d : kEmbeddedDictionaries) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

// One embedded dictionary unpacked in memory, checked against the size and hash of the file the
// build embedded: cppjieba aborts the process on a malformed model, and the tables are only
// built from what the build saw.
base::Result<std::string, std::string> inflate(std::string_view name) {
  const EmbeddedDictionary* d = embedded(name);
  std::string what(name);
  if (d == nullptr) return base::err(what + ": not embedded");
  unsigned long long declared = ZSTD_getFrameContentSize(d->packed.data(), d->packed.size());
  if (declared != d->size) return base::err(what + ": the embedded copy is damaged");
  std::string bytes(d->size, '\0');
  std::size_t got = ZSTD_decompress(bytes.data(), bytes.size(), d->packed.data(), d->packed.size());
  if (ZSTD_isError(got)) return base::err(what + ": " + ZSTD_getErrorName(got));
  if (got != d->size || sha256_hex(bytes) != d->sha256) {
    return base::err(what + ": the embedded copy is damaged");
  }
  return bytes;
}

// Unpacks one dictionary into `folder` and reads the file back, so that cppjieba is only handed
// a file whose size and hash are the build's.
base::Result<std::string, std::string> unpack(std::string_view name,
                                              const std::filesystem::path& folder) {
  std::string what(name);
  std::filesystem::path path = folder / what;
  {
    auto bytes = inflate(name);
    if (!bytes) return base::err(bytes.error());
    auto fd = base::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return base::err("write " + what + ": " + fd.error());
    if (auto wrote = base::write_all(fd.value().get(), bytes.value()); !wrote) {
      return base::err("write " + what + ": " + wrote.error());
    }
    if (::close(fd.value().release()) != 0) {
      return base::err("write " + what + ": " + base::errno_text(errno));
    }
  }
  const EmbeddedDictionary* d = embedded(name);
  auto back = base::read_file(path);
  if (!back) return base::err("read back " + what + ": " + back.error());
  if (back.value().size() != d->size || sha256_hex(back.value()) != d->sha256) {
    return base::err(what + ": the unpacked file does not match the build's");
  }
  return path.string();
}

}  // namespace tq::screen_terms
