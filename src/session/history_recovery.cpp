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

// Looked at without following a link: a link at the file's name is no file of ours.
bool read_only_file(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What every SQLite database file starts with (16 bytes with its NUL).
constexpr std::string_view kHeader{"SQLite format 3", 16};

// Whether a file no connection of this program has open starts as a database does.
bool has_database_header(const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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

// A regular file another program left open to others (a copy put back, say) is this user's alone
// again before SQLite opens it: the journals it makes take the file's mode. Only while no
// connection of this program has it open, as closing a descriptor drops the process's locks.
void make_owner_only(const fs::path& path, mode_t mode) {
  if ((mode & 077) == 0) return;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)::fchmod(fd.get(), st.st_mode & 0700);
  }
}

// The names SQLite will open for the file, looked at before it does: the file itself created
// for this user alone when missing; why it cannot be used when it is a link or no regular file. A
// link at a journal's name goes aside (SQLite would write the journal where it points); a
// journal open to others is closed to them.
std::optional<std::string> prepare_names(const fs::path& file, base::WallTime now) {
  for (const char* companion : kCompanions) {
    const fs::path journal = file.string() + companion;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      const fs::path aside = base::free_dated_name(file.parent_path(), "history-link-",
                                                   std::string(".db") + companion, now);
      if (::rename(journal.c_str(), aside.c_str()) != 0) {
        return "a symbolic link stands at " + quoted(journal) +
               " and cannot be moved aside: " + base::errno_text(errno);
      }
      TQ_WARN(kTarget, "history: " + quoted(journal) +
                           " is a symbolic link, not a journal of ours; moved it aside to " +
                           quoted(aside));
    } else if (S_ISREG(st.st_mode)) {
      make_owner_only(journal, st.st_mode);
    }
  }
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::errno_text(errno);
    create_private_file(file);
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) return std::string("a symbolic link");
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  make_owner_only(file, st.st_mode);
  return std::nullopt;
}

// `to` as a copy of the database `from`; nothing when that fails.
void copy_database(const fs::path& from, const fs::path& to) {
  auto old = Database::open(from.string(), base::sqlite::Links::Refuse);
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
  // The folder by its real path: SQLite, told to follow no link, refuses a path with one
  // anywhere, and a data directory (or a folder above it) may well be a link the person made.
  std::error_code ec;
  const fs::path real = fs::canonical(*data, ec);
  file_ = (ec ? *data : real) / kFileName;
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
  if (auto foreign = prepare_names(*file_, wall_now())) return foreign;
  auto opened = Database::open(file_->string(), base::sqlite::Links::Refuse);
  if (!opened) return opened.error().message;
  Database db = std::move(opened).value();
  // What was opened is the regular file at the name, not what another program put there since.
  if (is_link(*file_) || db.main_file_moved()) return std::string("replaced while it was opened");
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
  if (file_ && ::lstat(file_->c_str(), &st) == 0 && S_ISREG(st.st_mode) && !db_.main_file_moved()) {
    opened_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
}

void HistoryStore::check_file() {
  if (in_memory_ || !file_ || !opened_) return;
  const fs::path& file = *file_;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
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
                    static_cast<std::uint64_t>(st.st_ino) == opened_->inode && S_ISREG(st.st_mode);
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
  } else if (S_ISREG(st.st_mode) && (st.st_size == 0 || has_database_header(file))) {
    // Another database file stands at the path (a copy put back): the one to write to from now
    // on (empty, SQLite takes it as a new one). The connection is closed first, so that no
    // descriptor of the file it had open is ever closed beside it.
    db_ = Database();
    auto why = open_file();
    if (!why) {
      TQ_WARN(kTarget,
              "history: " + quoted(file) + " was replaced while in use; writing to the new file");
      return seed_ids_after_recordings();
    }
    if (!move_aside("replaced while in use: " + *why)) return use_memory();
  } else {
    // A link (to whatever it points to, another database of the person's included) or a file
    // that is no database: never opened, as SQLite would write into what it finds there. It
    // goes aside alone: the journals at the file's names are the connection's own. The takes
    // are still in the file the connection has open, and go back to the path.
    const std::string why = S_ISLNK(st.st_mode)
                                ? "a symbolic link"
                                : (S_ISREG(st.st_mode) ? "not a database" : "not a regular file");
    if (!move_aside("replaced while in use: " + why, Companions::Stay)) {
      db_ = Database();
      return use_memory();
    }
    write_back_open_file();
  }
  if (auto why = open_file()) {
    warn("history: open " + file.string() + " failed: ", *why);
    return use_memory();
  }
  seed_ids_after_recordings();
}

void HistoryStore::write_back_open_file() {
  const fs::path& file = *file_;
  const fs::path copy = file.string() + ".copy";
  ::unlink(copy.c_str());  // left by a copy that was cut off
  create_private_file(copy);
  auto copied = run(db_, kCopyInto, std::string_view(copy.string()));
  // Closed before the copy takes the name: it checkpoints into the file it has open and removes
  // its journals, which must never be played into the copy.
  db_ = Database();
  if (copied && ::rename(copy.c_str(), file.c_str()) == 0) {
    TQ_INFO(kTarget, "history: the takes of the file in use were written back to " + quoted(file));
    return;
  }
  warn("history: the takes of the file in use cannot be written back to " + quoted(file) + ": ",
       copied ? base::errno_text(errno) : copied.error().message);
  ::unlink(copy.c_str());
}

bool HistoryStore::move_aside(const std::string& why, Companions companions) {
  // Closed before its file moves, unless its journals stay (the file it has open is elsewhere).
  if (companions == Companions::Move) db_ = Database();
  const fs::path& file = *file_;
  const fs::path folder = file.parent_path();
  if (!writable_folder(folder)) {
    warn("history: " + quoted(file) + " cannot be used (" + why + ") nor moved aside: ",
         base::errno_text(EACCES));
    return false;
  }
  // A link is named as one: opened by that name, SQLite would play the journals moved aside
  // beside it into what it points to.
  const bool link = is_link(file);
  const fs::path aside =
      base::free_dated_name(folder, link ? "history-link-" : "history-damaged-", ".db", wall_now());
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
  if (companions == Companions::Move) {
    const fs::path journals =
        link ? base::free_dated_name(folder, "history-damaged-", ".db", wall_now()) : aside;
    for (const char* companion : kCompanions) {
      const std::string from = file.string() + companion;
      const std::string to = journals.string() + companion;
      // A journal left behind would be played into the new file.
      if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
    }
  }
  TQ_WARN(kTarget, "history: " + quoted(file) + " cannot be used (" + why +
                       "); moved it aside to " + quoted(aside) +
                       (companions == Companions::Move ? " and started a new one"
                                                       : " and went on with the file in use"));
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
