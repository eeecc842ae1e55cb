/*
 * Keeps the update record on disk: one call writes the two versions an update goes between, and a
 * later call by the running program reads them back and uses the file up. Both share one JSON
 * shape, so what serialize_receipt writes, parse_receipt accepts. The store holds just a path and
 * its link rule and caches no contents, so each call sees the file as it is at that moment.
 * Failures come back as text for the caller.
 */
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

// Keeps an absent file apart from a failed read: absence is the ordinary state when no update is
// under way, so it must not surface as an error.
struct ReadOutcome {
  bool missing = false;
  std::string bytes;
};

// A record of a few bytes: anything that is not a regular file of a sane size is refused
// without being waited for or read.
base::Result<ReadOutcome, std::string> read_record(const std::filesystem::path& path,
                                                   bool no_follow) {
  auto read = base::read_regular_file(path, base::SMALL_FILE_LIMIT, !no_follow);
  if (read) return ReadOutcome{false, std::move(read).value()};
  if (read.error().failure == base::ReadFailure::Missing) return ReadOutcome{true, {}};
  return base::err(read.error().text);
}

}  // namespace

std::string serialize_receipt(const UpdateActivationReceipt& receipt) {
  nlohmann::ordered_json j;
  j["from_version"] = receipt.from_version;
  j["target_version"] = receipt.target_version;
  // Invalid UTF-8 in a version is written as the replacement character, where the library's
  // default handler would throw. The ordered type keeps from_version first.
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
  // A missing or mistyped member is reported here, so the receipt must not be used before finish
  // has succeeded.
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
  // Nowhere at all when not even that is this user's: the record is then neither found nor kept.
  auto temp = base::temp_dir();
  if (!temp) return UpdateActivationReceiptStore(std::filesystem::path(), true);
  return UpdateActivationReceiptStore(temp.value() / std::string(kActivationRecordName), true);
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
  // With a record of 1.2.0 to 1.3.0, a running 1.3.0 gets "1.3.0" back. A running 1.2.0 gets
  // nothing, and the file stays for a later start. A record whose two versions are equal announces
  // nothing either.
  if (r.target_version != running || r.from_version == r.target_version) {
    return Out(std::optional<std::string>());
  }
  // The version is returned only once the file is gone; otherwise every later start could announce
  // the same update again.
  if (::unlink(path_.c_str()) != 0) return base::err(base::errno_text(errno));
  return Out(std::optional<std::string>(r.target_version));
}

base::Result<void, std::string> UpdateActivationReceiptStore::record(
    std::string_view from, std::string_view target) const {
  UpdateActivationReceipt receipt{std::string(from), std::string(target)};
  // Refuses the empty path that at_default_location gives when no folder is usable, and a bare
  // root, before anything is created on disk.
  if (!path_.has_relative_path()) {
    return base::err(std::string("update receipt path has no parent"));
  }
  std::filesystem::path parent = path_.parent_path();
  if (!parent.empty()) {
    // The data directory, made for this user alone when it is not there yet.
    if (auto made = base::create_private_dir(parent); !made) return base::err(made.error());
  }
  return base::write_file_atomic(path_, serialize_receipt(receipt), temp_sibling());
}

}  // namespace tq::updater
