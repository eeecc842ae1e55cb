#include "session/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/config.h"
#include "session/history_parts.h"
#include "session/history_schema.h"

namespace tq::history {

using namespace parts;
using namespace schema;

namespace {

// Whether this user may write in `folder`: a folder its owner marked read-only counts as such
// even for a user the system would let through.
bool writable_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return false;
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool read_only_file(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// What every SQLite database file starts with (16 bytes with its NUL).
constexpr std::string_view kHeader{"SQLite format 3", 16};

// Whether a file no connection of this program has open starts as a database does.
bool has_database_header(const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char head[kHeader.size()];
  return ::pread(fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kHeader.data(), sizeof head) == 0;
}

// An empty file for this user alone, which SQLite takes as an empty database: it gives its own
// journal files the same mode.
void create_private_file(const fs::path& path) {
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// `to` as a copy of the database `from`; nothing when that fails.
void copy_database(const fs::path& from, const fs::path& to) {
  auto old = Database::open(from.string());
  if (!old) return;
  create_private_file(to);
  if (!run(old.value(), kCopyInto, std::string_view(to.string()))) ::unlink(to.c_str());
}

}  // namespace

void HistoryStore::open_store() {
  auto data = config::data_dir();
  if (!data) return use_memory();
  if (auto made = base::create_private_dir(*data); !made) {
    warn("history: create dir failed: ", made.error());
    return use_memory();
  }
  if (!writable_folder(*data)) {
    warn("history: " + quoted(*data) + " does not allow writing: ", base::errno_text(EACCES));
    return use_memory();
  }
  file_ = *data / kFileName;
  std::error_code ec;
  bool fresh = !fs::exists(fs::symlink_status(*file_, ec));
  if (auto why = open_file()) {
    if (!move_aside(*why)) return use_memory();
    if (auto again = open_file()) {
      warn("history: open " + file_->string() + " failed: ", *again);
      return use_memory();
    }
    fresh = true;
  }
  last_id_ = scalar(db_, kLastId).value_or(0);
  load_kept();
  recover_journals();
  // A new file would hand out ids whose recordings are still in "audio" (from a file moved aside
  // or removed) or wait to go there; those must never be written over.
  if (fresh) seed_ids_after_recordings();
  remove_unfinished_recordings();
  Access access(*this);
  db_.set_busy_timeout(std::chrono::milliseconds(0));
  follow_moved_recordings(*data);
  write_kept_now();
  write_kept_recordings();
}

void HistoryStore::follow_moved_recordings(const fs::path& data) {
  const fs::path audio = data / "audio";
  const std::string here = audio.string() + "/";
  auto stmt = db_.prepare(kAudioElsewhere);
  if (!stmt || !stmt.value().bind(1, std::string_view(here))) return;
  std::vector<std::pair<std::int64_t, fs::path>> moved;
  for (;;) {
    auto row = stmt.value().step();
    if (!row || !row.value()) break;
    auto id = stmt.value().column_int64(0);
    auto text = stmt.value().column_text(1);
    if (!id || !text) continue;
    const fs::path recorded(*text);
    std::error_code ec;
    if (recorded.parent_path().filename() != "audio" || fs::exists(recorded, ec)) continue;
    const fs::path found = audio / recorded.filename();
    if (fs::is_regular_file(found, ec)) moved.emplace_back(*id, found);
  }
  std::size_t count = 0;
  for (const auto& [id, found] : moved) {
    if (run(db_, kSetAudioPath, std::string_view(found.string()), id)) ++count;
  }
  if (count > 0) {
    TQ_INFO(kTarget, "history: recordings found again in the data directory's audio folder",
            {{"rows", count}, {"folder", audio.string()}});
  }
}

void HistoryStore::use_memory() {
  TQ_WARN(kTarget, "history: on-disk store unavailable; using in-memory");
  auto opened = Database::open(":memory:");
  if (!opened) base::fatal("open in-memory sqlite", opened.error().message);
  db_ = std::move(opened).value();
  in_memory_ = true;
  file_.reset();
  opened_.reset();
  if (auto schema = db_.exec(kSchema); !schema)
    warn("history: migrate failed: ", schema.error().message);
  for (const char* migration : kMigrations) (void)db_.exec(migration);
  (void)add_totals(db_);
  private_recordings_ = audio_store::PrivateFolder::create();
}

std::optional<std::string> HistoryStore::open_file() {
  db_ = Database();
  create_private_file(*file_);
  auto opened = Database::open(file_->string());
  if (!opened) return opened.error().message;
  Database db = std::move(opened).value();
  db.set_busy_timeout(busy_wait_);
  if (db.read_only() || read_only_file(*file_)) return std::string("the file is read-only");
  // Busy is no fault of the file: another program holds it, and the writes wait or are kept.
  // Nothing is changed in a file before the schema batch has read it as one of ours.
  if (auto schema = db.exec(kSchema); !schema) {
    if (!schema.error().busy()) return schema.error().message;
    warn("history: migrate failed: ", schema.error().message);
  }
  if (auto journal = db.exec(kJournal); !journal && !journal.error().busy()) {
    return journal.error().message;
  }
  (void)db.exec(kSynced);
  for (const char* migration : kMigrations) {
    // Each fails once its column exists, which is every open after the first.
    (void)db.exec(migration);
  }
  if (auto totals = add_totals(db); !totals) {
    warn("history: totals failed: ", totals.error().message);
  }
  db_ = std::move(db);
  note_opened();
  return std::nullopt;
}

void HistoryStore::note_opened() {
  struct stat st {};
  opened_.reset();
  if (file_ && ::stat(file_->c_str(), &st) == 0) {
    opened_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
}

void HistoryStore::check_file() {
  if (in_memory_ || !file_ || !opened_) return;
  const fs::path& file = *file_;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return;  // nothing to learn about the file
    // Closed first: its journal goes with the file that is gone, never into the new one.
    db_ = Database();
    (void)base::create_private_dir(file.parent_path());
    if (auto why = open_file()) {
      warn("history: " + quoted(file) +
               " was removed while in use, and a new one cannot be "
               "started: ",
           *why);
      return use_memory();
    }
    TQ_WARN(kTarget, "history: " + quoted(file) + " was removed while in use; started a new one");
    return seed_ids_after_recordings();
  }
  const bool same = static_cast<std::uint64_t>(st.st_dev) == opened_->device &&
                    static_cast<std::uint64_t>(st.st_ino) == opened_->inode;
  if (same) {
    // The file the connection has open is read through the connection itself.
    if (db_.main_file_starts_with(kHeader)) return;
    // Overwritten in place: it stays aside as it was found, with this run's journal beside it,
    // and the journal is not copied into it on closing.
    db_.keep_journal_on_close();
    if (!move_aside("overwritten while in use: not a database")) {
      if (auto why = open_file()) use_memory();
      return;
    }
  } else {
    // Another file stands at the path: the one to write to from now on, when it is a database
    // (or empty, which SQLite takes as a new one). Anything else is not opened at all: SQLite
    // would take a short one for an empty database and write over it. The connection is closed
    // first, so that no descriptor of the file it had open is ever closed beside it.
    db_ = Database();
    std::optional<std::string> why;
    if (st.st_size == 0 || has_database_header(file)) {
      why = open_file();
      if (!why) {
        TQ_WARN(kTarget,
                "history: " + quoted(file) + " was replaced while in use; writing to the new file");
        return seed_ids_after_recordings();
      }
    }
    if (!move_aside("replaced while in use: " + why.value_or("not a database"))) {
      return use_memory();
    }
  }
  if (auto why = open_file()) {
    warn("history: open " + file.string() + " failed: ", *why);
    return use_memory();
  }
  seed_ids_after_recordings();
}

bool HistoryStore::move_aside(const std::string& why) {
  db_ = Database();  // closed before its file moves
  const fs::path& file = *file_;
  if (!writable_folder(file.parent_path())) {
    warn("history: " + quoted(file) + " cannot be used (" + why + ") nor moved aside: ",
         base::errno_text(EACCES));
    return false;
  }
  const std::string stem =
      (file.parent_path() / "history-damaged-").string() + utc_stamp(wall_now());
  fs::path aside = stem + ".db";
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = stem + "-" + std::to_string(n) + ".db";
  }
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    const int e = errno;
    if (e == ENOENT) {
      TQ_WARN(kTarget, "history: " + quoted(file) + " is gone (" + why + "); starting a new one");
      return true;
    }
    warn("history: " + quoted(file) + " cannot be used (" + why + ") nor moved aside: ",
         base::errno_text(e));
    return false;
  }
  for (const char* companion : kCompanions) {
    const std::string from = file.string() + companion;
    const std::string to = aside.string() + companion;
    // A journal left behind would be played into the new file.
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
  }
  TQ_WARN(kTarget, "history: " + quoted(file) + " cannot be used (" + why +
                       "); moved it aside to " + quoted(aside) + " and started a new one");
  // A file that was only read-only still holds the past takes: the new one starts as its copy.
  if (read_only_file(aside)) copy_database(aside, file);
  return true;
}

void HistoryStore::recover(const Error& error) {
  if (in_memory_ || !file_ || !error.unusable()) return;
  if (!move_aside(error.message)) {
    // Nowhere to start again: stay on the file; what it refuses is kept.
    if (auto why = open_file()) use_memory();
    return;
  }
  if (auto why = open_file()) {
    warn("history: open " + file_->string() + " failed: ", *why);
    return use_memory();
  }
  seed_ids_after_recordings();
}

void HistoryStore::seed_ids_after_recordings() {
  std::int64_t highest = last_id_;
  std::error_code ec;
  if (auto dir = audio_store::folder()) {
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto id = id_of_name(it->path().filename().string(), ".wav")) {
        highest = std::max(highest, *id);
      }
    }
  }
  for (const Kept& k : kept_) highest = std::max(highest, k.row.id);
  for (const KeptRecording& r : kept_recordings_) highest = std::max(highest, r.id);
  highest = std::max(highest, scalar(db_, kLastId).value_or(0));
  if (highest > 0 && run(db_, kDropSequence, highest) && run(db_, kSeedSequence, highest)) {
    last_id_ = highest;
  }
}

}  // namespace tq::history
