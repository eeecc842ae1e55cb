/*
 * Reads and writes the takes through the SQLite connection in db_, with the list kept_ standing in
 * for what the file has not accepted. Writes run check_file first; insert and the two updates go
 * through recover and try once more when the error makes the file unusable, and hold the whole row
 * as a kept take if that fails too. Reads lay kept rows over the file's, matched by id, so a
 * caller sees one history. Entry points take an Access before they touch db_ or kept_, and changes
 * go out through changed to listeners whose handle is still held.
 */
#include "session/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "base/utf8.h"
#include "session/history_parts.h"
#include "session/history_schema.h"

namespace tq::history {

using namespace parts;
using namespace schema;

// Returns an id even when the file refuses the row: the take is then kept under an id from
// next_kept_id and announced as written like any other.
std::optional<std::int64_t> HistoryStore::insert(const NewEntry& e) {
  Access access(*this);
  check_file();
  // Read once, so a second attempt or a kept take carries the time of the call, not the time the
  // file was ready.
  const std::int64_t now = now_unix();
  auto write = [&] {
    return run(db_, kInsert, now, kind_text(e.kind), status_text(e.status),
               std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
               e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms, e.cleanup);
  };
  std::string failure = "earlier takes still wait for the file";
  // Kept takes go first, so the rows keep their order; while they wait, so does this one.
  if (write_kept_now()) {
    db_.set_busy_timeout(busy_wait_);
    auto done = write();
    if (!done && done.error().unusable()) {
      // recover may replace db_ with a connection to another file. The lambda goes through the
      // member, so the second attempt runs on whatever connection recover left.
      recover(done.error());
      done = write();
    }
    if (done) {
      // Read straight after the insert, before another one on this connection can change it.
      // seed_ids_after_recordings starts from last_id_, so a file begun later does not hand this
      // id out again.
      last_id_ = db_.last_insert_rowid();
      changed({HistoryChange::Kind::Written, last_id_});
      return last_id_;
    }
    failure = done.error().message;
  }
  Kept take;
  take.row = HistoryEntry{next_kept_id(), now,          e.kind,          e.cleaned_text,
                          e.lang,         e.source_app, e.audio_ms,      e.char_count,
                          e.status,       std::nullopt, e.transcribe_ms, e.original_text,
                          e.target_lang};
  take.cleanup = e.cleanup;
  const std::int64_t id = take.row.id;
  keep(std::move(take), "history: insert failed: ", failure);
  changed({HistoryChange::Kind::Written, id});
  return id;
}

// Turns a failed update into a kept take. A kept row replaces the file's row as a whole in reads,
// so the full row is loaded first and the change applied to it; if it cannot be loaded, the change
// is dropped with a warning.
void HistoryStore::keep_change(std::int64_t id, std::string_view what, const Error& error,
                               const std::function<void(HistoryEntry&)>& change) {
  std::optional<HistoryEntry> row = get_from_file(id);
  if (!row) {
    warn(what, error.message);
    return;
  }
  Kept k;
  k.row = std::move(*row);
  // Marks that the file holds an older version of this row: stats subtracts that version before
  // adding this one, and delete_entry goes on to delete the row in the file.
  k.in_file = true;
  change(k.row);
  keep(std::move(k), what, error.message);
}

void HistoryStore::update_result(std::int64_t id, std::string_view cleaned_text,
                                 std::string_view lang, std::int64_t char_count,
                                 EntryStatus status) {
  Access access(*this);
  check_file();
  auto change = [&](HistoryEntry& row) {
    row.cleaned_text = std::string(cleaned_text);
    row.lang = std::string(lang);
    row.char_count = char_count;
    row.status = status;
  };
  changed({HistoryChange::Kind::Written, id});
  // A take that is already kept is changed there and the file is left alone, since the kept
  // version is the one reads return.
  if (Kept* k = kept(id)) {
    change(k->row);
    save_kept(*k);
    return;
  }
  auto write = [&] {
    return run(db_, kUpdateResult, cleaned_text, lang, char_count, status_text(status), id);
  };
  auto done = write();
  if (!done && done.error().unusable()) {
    recover(done.error());
    done = write();
  }
  if (!done) keep_change(id, "history: update_result failed: ", done.error(), change);
}

void HistoryStore::set_audio_path(std::int64_t id, const std::filesystem::path& path) {
  Access access(*this);
  check_file();
  set_audio_path_now(id, path);
}

// Takes no Access and runs no check_file of its own; set_audio_path does both before calling it.
void HistoryStore::set_audio_path_now(std::int64_t id, const std::filesystem::path& path) {
  std::string text = base::utf8::to_valid(path.string());
  auto change = [&](HistoryEntry& row) { row.audio_path = text; };
  changed({HistoryChange::Kind::Written, id});
  if (Kept* k = kept(id)) {
    change(k->row);
    save_kept(*k);
    return;
  }
  auto write = [&] { return run(db_, kSetAudioPath, std::string_view(text), id); };
  auto done = write();
  if (!done && done.error().unusable()) {
    recover(done.error());
    done = write();
  }
  if (!done) keep_change(id, "history: set_audio_path failed: ", done.error(), change);
}

std::optional<HistoryEntry> HistoryStore::get(std::int64_t id) {
  Access access(*this);
  if (Kept* k = kept(id)) return k->row;
  return get_from_file(id);
}

std::vector<net::RecentContextItem> HistoryStore::recent_context(std::uint32_t window_secs) {
  if (window_secs == 0) return {};
  std::vector<net::RecentContextItem> items;
  // The lower bound is inclusive: at time 10000 a window of 600 seconds admits takes from 9400 on.
  // They come oldest first.
  for (auto& e : query_entries(EntryQuery::RecentSince,
                               now_unix() - static_cast<std::int64_t>(window_secs))) {
    items.push_back(net::RecentContextItem{e.created_at_unix, std::move(e.cleaned_text)});
  }
  return items;
}

// Gives up to limit samples for one cleanup value, kept takes first. A limit of zero or less gives
// none, and a failure partway gives none rather than a part.
std::vector<TranscribeSample> HistoryStore::recent_transcribe_samples(std::int64_t limit,
                                                                      std::string_view cleanup) {
  Access access(*this);
  auto stmt = db_.prepare(kTranscribeSamples);
  if (!stmt) {
    warn("history: prepare transcribe samples failed: ", stmt.error().message);
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, limit) || !s.bind(2, cleanup)) {
    warn("history: transcribe samples query failed: ", "bind failed");
    return {};
  }
  struct Dated {
    std::int64_t at;
    std::int64_t id;
    TranscribeSample sample;
  };
  std::vector<Dated> found;
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: transcribe samples query failed: ", row.error().message);
      recover(row.error());
      return {};
    }
    if (!row.value()) break;
    auto audio_ms = s.column_int64(0);
    auto transcribe_ms = s.column_int64(1);
    // The file's own order is kept; only kept takes, all newer, are put before.
    if (audio_ms && transcribe_ms) {
      // All file rows get the same lowest key, so the stable sort leaves them in the statement's
      // order behind every kept take. With limit 3, file rows A, B, C and one kept take K give K,
      // A, B.
      found.push_back({std::numeric_limits<std::int64_t>::min(), 0, {*audio_ms, *transcribe_ms}});
    }
  }
  for (const Kept& k : kept_) {
    const HistoryEntry& e = k.row;
    // Kept versions of rows in the file are skipped, as the file's own row may already be among
    // the samples. A kept take with no cleanup value counts as "llm".
    if (k.in_file || e.status != EntryStatus::Ok || !e.transcribe_ms || *e.transcribe_ms <= 0 ||
        e.audio_ms <= 0 || e.char_count <= 0 || k.cleanup.value_or("llm") != cleanup) {
      continue;
    }
    found.push_back({e.created_at_unix, e.id, {e.audio_ms, *e.transcribe_ms}});
  }
  std::stable_sort(found.begin(), found.end(), [](const Dated& a, const Dated& b) {
    return std::tie(a.at, a.id) > std::tie(b.at, b.id);
  });
  std::vector<TranscribeSample> samples;
  for (const Dated& d : found) {
    if (static_cast<std::int64_t>(samples.size()) >= limit) break;
    samples.push_back(d.sample);
  }
  return samples;
}

// param has two meanings: the earliest creation time for RecentSince, otherwise the number of rows
// wanted.
std::vector<HistoryEntry> HistoryStore::query_entries(EntryQuery query, std::int64_t param) {
  Access access(*this);
  auto stmt = db_.prepare(query == EntryQuery::RecentSince ? kRecentSince : kNewest);
  if (!stmt) {
    warn("history: prepare failed: ", stmt.error().message);
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, param)) {
    warn("history: query failed: ", "bind failed");
    return {};
  }
  if (query == EntryQuery::RecentSince) {
    // The predicate is applied to kept takes only; the statement does the choosing for rows from
    // the file. The limit of -1 leaves the list uncut.
    return read_entries(s, 0, false, -1, [param](const HistoryEntry& e) {
      return e.created_at_unix >= param && e.status == EntryStatus::Ok && !e.cleaned_text.empty();
    });
  }
  return read_entries(s, param, true, param, [](const HistoryEntry&) { return true; });
}

std::vector<HistoryEntry> HistoryStore::older_than(std::int64_t created_at_unix, std::int64_t id,
                                                   std::int64_t limit) {
  Access access(*this);
  auto stmt = db_.prepare(kOlderThan);
  if (!stmt) {
    warn("history: prepare failed: ", stmt.error().message);
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, created_at_unix) || !s.bind(2, id) || !s.bind(3, limit)) {
    warn("history: query failed: ", "bind failed");
    return {};
  }
  // Pages by time and then id, so takes of the same second are neither repeated nor lost. After
  // (100, 7), (100, 6) and (99, 50) are older, while (100, 7) itself is not.
  return read_entries(s, limit, true, limit, [created_at_unix, id](const HistoryEntry& e) {
    return std::tie(e.created_at_unix, e.id) < std::tie(created_at_unix, id);
  });
}

std::vector<HistoryEntry> HistoryStore::read_entries(
    base::sqlite::Statement& s, std::int64_t reserve, bool newest_first, std::int64_t limit,
    const std::function<bool(const HistoryEntry&)>& admits) {
  std::vector<HistoryEntry> entries;
  // The list's rows are large: they are not moved as the list grows.
  entries.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(reserve, 0, 1000)));
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: query failed: ", row.error().message);
      // recover may close the connection this statement came from, so nothing is read from the
      // statement afterwards.
      recover(row.error());
      return {};
    }
    if (!row.value()) break;
    if (auto e = HistoryEntry::from_row(s)) entries.push_back(std::move(*e));
  }
  // With nothing kept, the statement's own order and limit stand.
  if (kept_.empty()) return entries;

  // The kept takes as the file will hold them.
  for (const Kept& k : kept_) {
    // The file's version goes even when the kept one is not admitted; otherwise a row whose new
    // status no longer fits would still show with its old values.
    std::erase_if(entries, [&](const HistoryEntry& e) { return e.id == k.row.id; });
    if (admits(k.row)) entries.push_back(k.row);
  }
  auto key = [](const HistoryEntry& e) { return std::tie(e.created_at_unix, e.id); };
  if (newest_first) {
    std::sort(entries.begin(), entries.end(),
              [&](const HistoryEntry& a, const HistoryEntry& b) { return key(a) > key(b); });
  } else {
    std::sort(entries.begin(), entries.end(),
              [&](const HistoryEntry& a, const HistoryEntry& b) { return key(a) < key(b); });
  }
  // The statement may already have filled the limit before kept takes were added. With limit 2,
  // file rows at 90 and 80 and a kept take at 95 leave 95 and 90.
  if (limit >= 0 && entries.size() > static_cast<std::size_t>(limit)) {
    entries.resize(static_cast<std::size_t>(limit));
  }
  return entries;
}

HistoryStats HistoryStore::stats() {
  Access access(*this);
  // The kept figures; counted from the rows (through their index) when a file has none yet.
  auto stmt = db_.prepare(kKeptTotals);
  auto row = stmt ? stmt.value().step() : base::Result<bool, Error>(base::err(stmt.error()));
  if (!row || !row.value()) {
    stmt = db_.prepare(kStats);
    if (!stmt) return {};
    row = stmt.value().step();
  }
  if (!row) recover(row.error());
  if (!row || !row.value()) return {};
  auto& s = stmt.value();
  auto count = s.column_int64(0);
  auto chars = s.column_int64(1);
  auto audio = s.column_int64(2);
  if (!count || !chars || !audio) return {};
  HistoryStats totals{*count, *chars, *audio};
  // is_counted is asked of each version separately, so a row that becomes countable through its
  // kept change raises the count by one.
  auto add = [&](const HistoryEntry& e, int sign) {
    if (!is_counted(e)) return;
    totals.count += sign;
    totals.total_chars += sign * e.char_count;
    totals.total_audio_ms += sign * e.audio_ms;
  };
  for (const Kept& k : kept_) {
    if (k.in_file) {
      // Takes out what the totals hold for the old version. A counted row going from 40 to 55
      // characters adds 15 to the total and leaves the count as it was.
      if (auto before = get_from_file(k.row.id)) add(*before, -1);
    }
    add(k.row, 1);
  }
  return totals;
}

bool HistoryStore::delete_entry(std::int64_t id) {
  {
    Access access(*this);
    check_file();
    if (Kept* k = kept(id)) {
      // Copied out because forget_kept removes the take k points to.
      const bool in_file = k->in_file;
      if (k->row.audio_path) audio_store::delete_file(*k->row.audio_path);
      forget_kept(id);
      // A take that never reached the file has no row to delete, so the work ends here; one with a
      // row goes on to the deletion below.
      if (!in_file) {
        forget_kept_recording(id);
        changed({HistoryChange::Kind::Deleted, id});
        return true;
      }
    }
  }
  // Must come before the row is deleted, since the recording's path is read from that row.
  delete_audio_where(AudioCondition::ById, id);
  Access access(*this);
  // A person waits for the row to go, and the disk's sync is most of a deletion's time (far more
  // on a busy machine). Without it the file stays whole all the same, and the deletion reaches
  // the disk with the next synced write or within the system's writeback; only a power cut in
  // between can bring the row back (its recording is gone already). Nothing written is lost.
  (void)db_.exec(kUnsynced);
  // Runs between the unsynced and synced settings; the second is restored before the result is
  // looked at, so a failed deletion does not leave later writes unsynced.
  auto done = run(db_, kDeleteById, id);
  (void)db_.exec(kSynced);
  if (!done) {
    warn("history: delete failed: ", done.error().message);
    return false;
  }
  forget_kept_recording(id);
  changed({HistoryChange::Kind::Deleted, id});
  return true;
}

// Without a number of days nothing is pruned. With one, takes created strictly before the cutoff
// go: 30 days is 2,592,000 seconds, and a take exactly that old stays.
void HistoryStore::prune(std::optional<std::uint32_t> retention_days) {
  if (!retention_days) return;
  std::int64_t cutoff = now_unix() - static_cast<std::int64_t>(*retention_days) * 86'400;
  {
    Access access(*this);
    check_file();
    std::vector<std::int64_t> old;
    for (const Kept& k : kept_) {
      if (k.row.created_at_unix >= cutoff) continue;
      if (k.row.audio_path) audio_store::delete_file(*k.row.audio_path);
      old.push_back(k.row.id);
    }
    // The ids were gathered first because forget_kept changes the list the loop above walks.
    for (std::int64_t id : old) forget_kept(id);
    if (!old.empty()) changed({HistoryChange::Kind::Many});
    // While another program holds the file the rows wait for the next prune, which the next
    // take or start brings.
    if (!write_kept_now()) return;
  }
  // The recordings go first, while the rows that name them still exist; both steps use the same
  // cutoff.
  delete_audio_where(AudioCondition::CreatedBefore, cutoff);
  Access access(*this);
  // SELECT changes() gives the row count of the latest completed write on the connection, so no
  // other write may come between. If the count cannot be read, 1 is assumed and listeners are told
  // anyway.
  auto done = run(db_, kDeleteBefore, cutoff);
  if (!done) warn("history: prune failed: ", done.error().message);
  // Every take prunes: only one that deleted something changed the rows.
  if (done && scalar(db_, "SELECT changes()").value_or(1) > 0) {
    changed({HistoryChange::Kind::Many});
  }
}

// The returned handle is the only owner, as listeners_ holds weak pointers. Dropping it ends the
// listening, so a caller that ignores the result hears nothing.
std::shared_ptr<void> HistoryStore::observe(HistoryListener listener) {
  auto held = std::make_shared<HistoryListener>(std::move(listener));
  listeners_.emplace_back(held);
  return held;
}

void HistoryStore::changed(const HistoryChange& change) {
  std::erase_if(listeners_, [](const std::weak_ptr<HistoryListener>& l) { return l.expired(); });
  // A copy: a listener may stop listening as it is told.
  const std::vector<std::weak_ptr<HistoryListener>> listeners = listeners_;
  for (const std::weak_ptr<HistoryListener>& weak : listeners) {
    // The lock keeps a listener alive through its own call, even if it drops its handle there. One
    // dropped earlier in the same round is skipped.
    if (auto listener = weak.lock()) (*listener)(change);
  }
}

void HistoryStore::delete_audio_where(AudioCondition condition, std::int64_t param) {
  Access access(*this);
  auto stmt = db_.prepare(condition == AudioCondition::ById ? kAudioById : kAudioBefore);
  if (!stmt) {
    warn("history: prepare audio cleanup failed: ", stmt.error().message);
    return;
  }
  auto& s = stmt.value();
  if (!s.bind(1, param)) {
    warn("history: audio cleanup query failed: ", "bind failed");
    return;
  }
  // All paths are read before any file is deleted. A read that fails partway ends the loop, and
  // the recordings found so far are still deleted.
  std::vector<std::string> paths;
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: audio cleanup query failed: ", row.error().message);
      break;
    }
    if (!row.value()) break;
    if (auto path = s.column_text(0)) paths.push_back(std::move(*path));
  }
  for (const auto& path : paths) audio_store::delete_file(path);
}

}  // namespace tq::history
