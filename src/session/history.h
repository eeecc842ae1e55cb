#pragma once
// The local history of takes ("history.db" in the data directory, one row per dictation,
// correction or translation, with the path of its recording), and the processing-time prediction
// drawn from it. The controller writes rows and reads recent context and timings; the main window
// reads statistics and lists; start-up opens and prunes it. Main thread only.
//
// No take is lost to the file: readers never block its writes (a write-ahead journal), a writer
// that holds it is waited for, and a take that still cannot be written is kept beside it
// ("kept-takes/<id>.json") and written later, at the latest at the next start. A file that cannot
// be used is moved aside under a dated name and a new one started; so is a file that another
// program removes, replaces or overwrites while the program runs, which every write looks for
// first. A recording its folder does not take (not writable, a full disk) waits beside the kept
// takes ("kept-takes/<id>.wav") and is written, with its row's path, once the folder takes it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/shared.h"
#include "base/sqlite.h"
#include "session/audio_store.h"
#include "session/protocol.h"
#include "session/take_journal.h"

namespace tq::history {

enum class EntryKind : std::uint8_t { Dictation = 0, Correction = 1, Translate = 2 };
enum class EntryStatus : std::uint8_t { Ok = 0, Empty = 1, Error = 2, Cancelled = 3 };

std::string_view kind_text(EntryKind kind);
// Unrecognised text reads as a dictation.
EntryKind kind_from_text(std::string_view text);
std::string_view status_text(EntryStatus status);
// Unrecognised text reads as ok.
EntryStatus status_from_text(std::string_view text);

// The columns every row query selects, in the order HistoryEntry::from_row reads them.
inline constexpr std::string_view ENTRY_COLUMNS =
    "id, created_at_unix, kind, cleaned_text, lang, source_app, audio_ms, char_count, status, "
    "audio_path, transcribe_ms, original_text, target_lang";

struct HistoryEntry {
  std::int64_t id = 0;
  std::int64_t created_at_unix = 0;
  EntryKind kind = EntryKind::Dictation;
  std::string cleaned_text;
  std::string lang;
  std::optional<std::string> source_app;
  std::int64_t audio_ms = 0;
  std::int64_t char_count = 0;
  EntryStatus status = EntryStatus::Ok;
  std::optional<std::string> audio_path;
  std::optional<std::int64_t> transcribe_ms;
  std::optional<std::string> original_text;
  std::optional<std::string> target_lang;

  // The row at the statement's cursor, selected with ENTRY_COLUMNS; none when a column holds a
  // value of the wrong type.
  static std::optional<HistoryEntry> from_row(const base::sqlite::Statement& row);
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct NewEntry {
  EntryKind kind = EntryKind::Dictation;
  EntryStatus status = EntryStatus::Ok;
  std::string cleaned_text;
  std::string lang;
  std::optional<std::string> original_text;
  std::optional<std::string> target_lang;
  std::optional<std::string> source_app;
  std::int64_t audio_ms = 0;
  std::int64_t char_count = 0;
  std::optional<std::int64_t> transcribe_ms;
  std::optional<std::string> cleanup;
};

struct HistoryStats {
  std::int64_t count = 0;
  std::int64_t total_chars = 0;
  std::int64_t total_audio_ms = 0;
  friend bool operator==(const HistoryStats&, const HistoryStats&) = default;
};

// One measured take: how long its recording was and how long the server took.
struct TranscribeSample {
  std::int64_t audio_ms = 0;
  std::int64_t transcribe_ms = 0;
  friend bool operator==(const TranscribeSample&, const TranscribeSample&) = default;
};

// The row queries that query_entries runs. They are fixed statements: SQL is never composed from
// outside input, and the one value each takes is bound as ?1.
enum class EntryQuery {
  // Ok rows with text created at or after ?1, oldest first (the recent context).
  RecentSince,
  // The newest ?1 rows, newest first (the main window's latest entry and its list).
  Newest,
};

using WallClock = std::function<base::WallTime()>;

// What a write did to the rows: one row written (new, or rewritten in place), one row gone, or
// any number of rows changed at once (a prune, kept takes reaching the file).
struct HistoryChange {
  enum class Kind : std::uint8_t { Written, Deleted, Many };
  Kind kind = Kind::Written;
  std::int64_t id = 0;  // Written and Deleted
  friend bool operator==(const HistoryChange&, const HistoryChange&) = default;
};
using HistoryListener = std::function<void(const HistoryChange&)>;

// How long a statement waits for a lock another program holds on the file (a person's sqlite3, a
// backup tool) before the write is kept for later.
inline constexpr std::chrono::milliseconds BUSY_WAIT{5000};
// How often start-up tries the kept takes again while there are any.
inline constexpr std::chrono::milliseconds KEPT_RETRY{2000};

class HistoryStore {
 public:
  // Opens "history.db" in the data directory (moving an unusable file aside first) and writes the
  // takes kept by an earlier run; when the folder allows none of that, a private in-memory
  // database (logged) whose recordings go to a private temporary folder. Never fails.
  static HistoryStore open(WallClock clock = {}, std::chrono::milliseconds busy_wait = BUSY_WAIT);

  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) noexcept;
  ~HistoryStore();

  // Whether the store fell back to memory (it then lives only until quit).
  bool in_memory() const { return in_memory_; }

  // The new row's id. When the file does not take the row, the take is kept with an id of its
  // own and every operation below treats it as a row; none only when nothing could hold it.
  std::optional<std::int64_t> insert(const NewEntry& entry);
  void update_result(std::int64_t id, std::string_view cleaned_text, std::string_view lang,
                     std::int64_t char_count, EntryStatus status);
  // Invalid UTF-8 in the path is replaced.
  void set_audio_path(std::int64_t id, const std::filesystem::path& path);
  // Writes the recording of row `id` ("audio/<id>.wav") and sets the row's path. When the folder
  // does not take it, the recording is kept ("kept-takes/<id>.wav", else in memory until quit;
  // logged once) and written, with the path, once the folder takes writes again: at the latest at
  // the next start. A recording whose row has gone by then goes with it.
  void add_recording(std::int64_t id, std::span<const std::uint8_t> pcm);
  std::optional<HistoryEntry> get(std::int64_t id);
  // Ok rows with text of the last `window_secs` seconds, oldest first; none for a window of 0.
  std::vector<net::RecentContextItem> recent_context(std::uint32_t window_secs);
  // The newest `limit` measured ok takes of the clean-up style (a row without one counts as
  // "llm"), newest first.
  std::vector<TranscribeSample> recent_transcribe_samples(std::int64_t limit,
                                                          std::string_view cleanup);
  std::vector<HistoryEntry> query_entries(EntryQuery query, std::int64_t param);
  // The rows that follow the row (`created_at_unix`, `id`) in the order of EntryQuery::Newest
  // (older, or as old with a smaller id), at most `limit`, newest first: what moves into a list
  // of the newest rows when one of them goes. The row itself need not exist.
  std::vector<HistoryEntry> older_than(std::int64_t created_at_unix, std::int64_t id,
                                       std::int64_t limit);
  HistoryStats stats();
  // Deletes the row's recording, then the row; whether the row is gone (false: the file refused,
  // and the row stays). The deletion does not wait for the disk's sync: a power cut right after
  // it can bring the row back, never lose one.
  bool delete_entry(std::int64_t id);
  // Deletes the rows older than the retention (and first their recordings); none keeps all.
  void prune(std::optional<std::uint32_t> retention_days);

  // Tells `listener` of each change to the rows while the returned handle lives. It is called
  // inside the write, with the store in use: it notes the change and reads the store later.
  [[nodiscard]] std::shared_ptr<void> observe(HistoryListener listener);

  // The journal of the live take `take` of this run, whose row, should the run end before the
  // take's own row is written, is `facts` as a failed take created now ("error", no text) with
  // the audio the journal holds; none for a store in memory or a folder that takes no file.
  std::shared_ptr<TakeJournal> journal(std::uint64_t take, const NewEntry& facts);

  // Whether takes wait to be written to the file, or recordings to their folder.
  bool has_kept() const;
  // One ERROR line naming (by id, never by text) the takes and recordings kept in memory alone,
  // which the end of the process loses; said once, at the store's end or before a signal ends the
  // process without it.
  void say_losses();
  // Writes the kept takes now if the file takes them, without waiting for a held file, and the
  // kept recordings if their folder takes them; whether none of either is left.
  bool write_kept();

  struct Kept;
  struct KeptRecording;

 private:
  enum class AudioCondition { ById, CreatedBefore };

  HistoryStore(WallClock clock, std::chrono::milliseconds busy_wait);
  std::int64_t now_unix() const;
  base::WallTime wall_now() const;
  void delete_audio_where(AudioCondition condition, std::int64_t param);

  // Opening and recovering the file.
  void open_store();
  void use_memory();
  // Opens the file as the store's connection; why it cannot be used, or none.
  std::optional<std::string> open_file();
  enum class Companions : std::uint8_t { Move, Stay };
  // Moves the unusable file aside under a dated name, with its journal files unless they are the
  // connection's own (Stay: the file at the name is not the one the connection has open); false
  // when the folder does not allow it.
  bool move_aside(const std::string& why, Companions companions = Companions::Move);
  // The takes of the file the connection has open, after another program put something else at
  // its name, back at the name as a copy; closes the connection.
  void write_back_open_file();
  // After an error that says the file cannot be used: moves it aside and starts a new one.
  void recover(const base::sqlite::Error& error);
  void seed_ids_after_recordings();
  // Before a write: when the file at the path is no longer the one the connection has open (removed
  // or replaced), or no longer reads as a database (overwritten), logs it once and goes on with a
  // file at the path, so that no take goes into a file nobody will read again.
  void check_file();
  // Remembers which file the connection has open.
  void note_opened();

  // The kept takes.
  void load_kept();
  std::int64_t next_kept_id() const;
  Kept* kept(std::int64_t id);
  // Keeps `take` (logged once: `what`, the error and where it is kept).
  void keep(Kept take, std::string_view what, const std::string& error);
  // Keeps a change the file refused of a row in it.
  void keep_change(std::int64_t id, std::string_view what, const base::sqlite::Error& error,
                   const std::function<void(HistoryEntry&)>& change);
  bool save_kept(const Kept& take);
  void forget_kept(std::int64_t id);
  bool write_kept_now();
  void set_audio_path_now(std::int64_t id, const std::filesystem::path& path);

  // What the journals of an earlier run's unfinished takes left: kept takes with their
  // recordings, written with the other kept takes.
  void recover_journals();
  // Gives a journal's audio to the take's own row `id` when that row has no recording yet;
  // false when there is no such row, or the recording cannot be kept now.
  bool give_journal_to_row(std::int64_t id, const audio_store::Pcm& pcm);
  // Removes a journal's files, its row's facts `facts` last.
  void drop_journal(const std::filesystem::path& facts);

  // The kept recordings.
  std::filesystem::path kept_recording_path(std::int64_t id) const;
  // Whether the row is there (in the file or kept); none when the file cannot say now.
  std::optional<bool> row_exists(std::int64_t id);
  bool write_kept_recordings();
  void forget_kept_recording(std::int64_t id);
  // Removes what a write that never finished (the program ended in it) left.
  void remove_unfinished_recordings();
  // Rows whose recording was in the "audio" folder of a data directory since moved (an older
  // version's place) point to the file of the same name in this one's, where it is.
  void follow_moved_recordings(const std::filesystem::path& data);
  std::optional<HistoryEntry> get_from_file(std::int64_t id);
  // The rows a row query reads, with the kept takes as the file will hold them: each kept take
  // replaces its row, and those `admits` join; sorted newest or oldest first, at most `limit`
  // (all when negative).
  std::vector<HistoryEntry> read_entries(base::sqlite::Statement& statement, std::int64_t reserve,
                                         bool newest_first, std::int64_t limit,
                                         const std::function<bool(const HistoryEntry&)>& admits);

  void changed(const HistoryChange& change);

  class Access;
  base::sqlite::Database db_;
  bool in_memory_ = false;
  WallClock clock_;
  std::chrono::milliseconds busy_wait_;
  std::unique_ptr<audio_store::PrivateFolder> private_recordings_;
  std::optional<std::filesystem::path> file_;
  std::vector<Kept> kept_;
  std::vector<KeptRecording> kept_recordings_;
  bool losses_said_ = false;
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  // The file the connection has open, while it is on disk.
  std::optional<FileId> opened_;
  std::int64_t last_id_ = 0;
  bool busy_ = false;
  std::vector<std::weak_ptr<HistoryListener>> listeners_;
};

// While the store lives, tries its kept takes again every KEPT_RETRY on `main`, so they reach
// the file soon after another program lets go of it.
void retry_kept_takes(base::Executor& main, base::WeakShared<HistoryStore> store);

// The median of a non-empty list: the middle value, or the mean of the two middle values.
double median(std::vector<std::int64_t> values);
// The expected processing time of a take with `audio_ms` of audio, from recent samples of the
// same clean-up style: always between 800 and 15,000 ms.
std::uint16_t predict_transcribe_ms(std::span<const TranscribeSample> samples,
                                    std::int64_t audio_ms, std::string_view cleanup);

}  // namespace tq::history
