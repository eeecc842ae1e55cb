#include "account/activation_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "core/config.h"

namespace tq::updater {
namespace {

namespace sj = base::strict_json;

struct ReadOutcome {
  bool missing = false;
  std::string bytes;
};

base::Result<ReadOutcome, std::string> read_record(const std::filesystem::path& path,
                                                   bool no_follow) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome{true, {}};
    return base::err(base::errno_text(errno));
  }
  base::UniqueFd owner(fd);
  ReadOutcome out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::err(base::errno_text(errno));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string serialize_receipt(const UpdateActivationReceipt& receipt) {
  nlohmann::ordered_json j;
  j["from_version"] = receipt.from_version;
  j["target_version"] = receipt.target_version;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<UpdateActivationReceipt, std::string> parse_receipt(std::string_view text) {
  if (!base::utf8::is_valid(text)) {
    return base::err(std::string("stream did not contain valid UTF-8"));
  }
  auto node = sj::parse(text);
  if (!node) return base::err(node.error().describe());
  UpdateActivationReceipt receipt;
  sj::RecordReader reader(node.value(), "struct UpdateActivationReceipt");
  reader.required("from_version", receipt.from_version, sj::read_string)
      .required("target_version", receipt.target_version, sj::read_string);
  if (auto done = reader.finish(); !done) return base::err(done.error().describe());
  return receipt;
}

UpdateActivationReceiptStore::UpdateActivationReceiptStore(std::filesystem::path path,
                                                           bool no_follow)
    : path_(std::move(path)), no_follow_(no_follow) {}

UpdateActivationReceiptStore UpdateActivationReceiptStore::at_default_location() {
  if (auto dir = config::data_dir()) {
    return UpdateActivationReceiptStore(*dir / std::string(kActivationRecordName));
  }
  // On Linux the temporary directory may be shared with other users, who could plant a link.
  return UpdateActivationReceiptStore(base::temp_dir() / std::string(kActivationRecordName), true);
}

std::filesystem::path UpdateActivationReceiptStore::temp_sibling() const {
  std::filesystem::path sibling = path_;
  sibling.replace_extension("json.tmp");
  return sibling;
}

base::Result<std::optional<std::string>, std::string> UpdateActivationReceiptStore::take_activated(
    std::string_view running) const {
  using Out = base::Result<std::optional<std::string>, std::string>;
  auto read = read_record(path_, no_follow_);
  if (!read) return base::err(read.error());
  if (read.value().missing) return Out(std::optional<std::string>());
  auto receipt = parse_receipt(read.value().bytes);
  if (!receipt) return base::err(receipt.error());
  const UpdateActivationReceipt& r = receipt.value();
  if (r.target_version != running || r.from_version == r.target_version) {
    return Out(std::optional<std::string>());
  }
  if (::unlink(path_.c_str()) != 0) return base::err(base::errno_text(errno));
  return Out(std::optional<std::string>(r.target_version));
}

base::Result<void, std::string> UpdateActivationReceiptStore::record(
    std::string_view from, std::string_view target) const {
  UpdateActivationReceipt receipt{std::string(from), std::string(target)};
  if (!path_.has_relative_path()) {
    return base::err(std::string("update receipt path has no parent"));
  }
  std::filesystem::path parent = path_.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return base::err(base::errno_text(ec.value()));
  }
  return base::write_file_atomic(path_, serialize_receipt(receipt), temp_sibling());
}

}  // namespace tq::updater
