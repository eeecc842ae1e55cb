/*
 * Holds finished takes and recordings that the history file or the audio folder refused, and
 * writes them once they are accepted. A refused row goes into kept_ and, where possible, into a
 * JSON file beside the history file; a refused recording goes into kept_recordings_, with its
 * bytes on disk or in memory. A timer retries both, rows before recordings, because a row may
 * change its id while it is written. Separately, a running take has a journal on disk, which a
 * later start turns into a kept take. load_kept must run before recover_journals, which relies on
 * both lists to choose ids and to spot recordings already held.
 */
#include "session/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "session/history_parts.h"
#include "session/history_schema.h"

namespace tq::history {

using namespace parts;
using namespace schema;

namespace {

using Kept = HistoryStore::Kept;

// Writes the form that parse_kept reads back, so a key changed here must change there too. Absent
// optionals become null. in_memory is not written, since a take read from disk is by that fact not
// in memory alone.
std::string kept_json(const Kept& k) {
  using Json = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  Json j;
  j["id"] = k.row.id;
  j["in_file"] = k.in_file;
  j["created_at_unix"] = k.row.created_at_unix;
  j["kind"] = kind_text(k.row.kind);
  j["status"] = status_text(k.row.status);
  j["cleaned_text"] = k.row.cleaned_text;
  j["lang"] = k.row.lang;
  j["source_app"] = text_or_null(k.row.source_app);
  j["audio_ms"] = k.row.audio_ms;
  j["char_count"] = k.row.char_count;
  j["transcribe_ms"] = k.row.transcribe_ms ? Json(*k.row.transcribe_ms) : Json();
  j["original_text"] = text_or_null(k.row.original_text);
  j["target_lang"] = text_or_null(k.row.target_lang);
  j["cleanup"] = text_or_null(k.cleanup);
  j["audio_path"] = text_or_null(k.row.audio_path);
  // With the replace handler, invalid UTF-8 in a text becomes U+FFFD. The default handler would
  // throw, and the take would not be saved at all.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Reads one kept take, or says why it cannot be read. Kind and status are first read as plain
// strings and converted only after finish() has reported no error, so a broken record never yields
// a half-filled take.
base::Result<Kept, std::string> parse_kept(const std::string& text) {
  if (!base::utf8::is_valid(text)) return base::err(std::string("not UTF-8"));
  auto node = sj::parse(text);
  if (!node) return base::err(node.error().describe());
  Kept k;
  std::string kind;
  std::string status;
  sj::RecordReader r(node.value(), "kept take");
  r.required("id", k.row.id, sj::read_i64)
      .field("in_file", k.in_file, sj::read_bool)
      .required("created_at_unix", k.row.created_at_unix, sj::read_i64)
      .required("kind", kind, sj::read_string)
      .required("status", status, sj::read_string)
      .required("cleaned_text", k.row.cleaned_text, sj::read_string)
      .required("lang", k.row.lang, sj::read_string)
      .field("source_app", k.row.source_app, sj::nullable(sj::read_string))
      .required("audio_ms", k.row.audio_ms, sj::read_i64)
      .required("char_count", k.row.char_count, sj::read_i64)
      .field("transcribe_ms", k.row.transcribe_ms, sj::nullable(sj::read_i64))
      .field("original_text", k.row.original_text, sj::nullable(sj::read_string))
      .field("target_lang", k.row.target_lang, sj::nullable(sj::read_string))
      .field("cleanup", k.cleanup, sj::nullable(sj::read_string))
      .field("audio_path", k.row.audio_path, sj::nullable(sj::read_string));
  if (auto done = r.finish(); !done) return base::err(done.error().describe());
  k.row.kind = kind_from_text(kind);
  k.row.status = status_from_text(status);
  return k;
}

// "<digits>.wav.tmp": a recording whose write never finished.
bool is_unfinished_recording(const std::string& name) {
  constexpr std::string_view suffix = ".tmp";
  // "12.wav.tmp" is cut to "12.wav", which gives id 12 and matches. "notes.tmp" has no digits
  // before ".wav" and is left alone.
  return name.ends_with(suffix) &&
         id_of_name(name.substr(0, name.size() - suffix.size()), ".wav").has_value();
}

// "live-<pid>-<take>" and the suffix: a live take's journal.
bool is_journal(const std::string& name, std::string_view suffix) {
  // The 5 is the length of "live-", so at least one character must stand between prefix and
  // suffix: "live-.pcm" has 9 characters, not more than 4 + 5, and is refused.
  return name.starts_with("live-") && name.ends_with(suffix) && name.size() > suffix.size() + 5;
}

}  // namespace

// Starts the on-disk trace of a take in progress: a .json with the facts known at the start and a
// .pcm for the audio, both on one stem such as "live-4120-3". Null means that the take runs
// without a journal. No id is assigned here; recover_journals gives one if the take is ever
// recovered.
std::shared_ptr<TakeJournal> HistoryStore::journal(std::uint64_t take, const NewEntry& facts) {
  if (in_memory_ || !file_) return nullptr;
  const fs::path dir = file_->parent_path() / kKeptFolder;
  if (!base::create_private_dir(dir)) return nullptr;
  const std::string stem =
      (dir / ("live-" + std::to_string(::getpid()) + "-" + std::to_string(take))).string();
  Kept k;
  k.row.created_at_unix = now_unix();
  k.row.kind = facts.kind;
  // The facts are only read back if the run ended before the take did, so they already describe a
  // failed take.
  k.row.status = EntryStatus::Error;
  k.row.source_app = facts.source_app;
  k.row.original_text = facts.original_text;
  k.row.target_lang = facts.target_lang;
  k.cleanup = facts.cleanup;
  const fs::path facts_file = stem + ".json";
  // Not synced: the journal is for a run that is killed, not for a machine that loses power, and
  // the take's start does not wait for the disk.
  auto fd = base::open_no_follow(facts_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (!fd) return nullptr;
  if (!base::write_all(fd.value().get(), kept_json(k))) {
    ::unlink(facts_file.c_str());
    return nullptr;
  }
  return TakeJournal::create(facts_file, stem + ".pcm");
}

// Turns each journal of an earlier run into a kept take, or gives its audio to the row that the
// run had already written. Recovered recordings join kept_recordings_ at once, so the next journal
// in the loop gets a higher id.
void HistoryStore::recover_journals() {
  if (!file_) return;
  const fs::path dir = file_->parent_path() / kKeptFolder;
  // Names are collected before anything is changed, because the loops below add and delete files
  // in this same folder, and a directory iterator need not give a stable view of that.
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_journal(name, ".json") || is_journal(name, ".pcm") || is_journal(name, ".row") ||
        is_journal(name, ".row.tmp")) {
      found.push_back(it->path());
    }
  }
  // Directory order is unspecified. Sorting makes the new ids follow the file names, compared as
  // text, so "live-9-10" comes before "live-9-2".
  std::sort(found.begin(), found.end());
  for (const fs::path& path : found) {
    if (path.extension() != ".json") continue;
    fs::path audio = path;
    audio.replace_extension(".pcm");
    std::optional<Kept> k;
    if (auto text = base::read_small_file(path, /*follow_links=*/false)) {
      if (auto parsed = parse_kept(*text)) k = std::move(parsed).value();
    }
    auto pcm = base::read_file(audio, /*follow_links=*/false);
    if (!k || !pcm || pcm.value().empty()) {
      // Nothing was captured, or nothing can be told of it: there is no take to keep.
      drop_journal(path);
      continue;
    }
    const audio_store::Pcm bytes(pcm.value().begin(), pcm.value().end());
    // The take's own row was written before the run ended, its recording perhaps not.
    if (const std::optional<std::int64_t> own = TakeJournal::row_of(path)) {
      if (give_journal_to_row(*own, bytes)) {
        drop_journal(path);
        continue;
      }
    }
    Kept take = std::move(*k);
    take.row.id = next_kept_id();
    // 16000 samples of 2 bytes are 32000 bytes a second, or 32 a millisecond: 48000 bytes give
    // 1500 ms. A remainder below 32 bytes is dropped.
    take.row.audio_ms = static_cast<std::int64_t>(pcm.value().size() / 32);  // 16 kHz, 16 bit
    take.row.audio_path.reset();
    take.in_file = false;
    // The row and its recording are kept before the journal goes, so a failure here leaves
    // the journal for the next start.
    if (!save_kept(take) || !audio_store::write_wav_at(kept_recording_path(take.row.id), bytes)) {
      // The row's .json may have been saved before the recording failed. It is taken back, or the
      // next start would load it as a kept take and recover the same journal a second time.
      warn("history: a take an earlier run left unfinished cannot be kept yet: ", quoted(path));
      ::unlink((dir / (std::to_string(take.row.id) + ".json")).c_str());
      continue;
    }
    drop_journal(path);
    kept_recordings_.push_back(KeptRecording{take.row.id, std::nullopt});
    TQ_INFO(kTarget, "history: a take an earlier run left unfinished is kept as a failed one",
            {{"id", take.row.id}, {"audio_ms", take.row.audio_ms}});
    kept_.push_back(std::move(take));
  }
  // Audio or a row's note without its row's facts: the journal's end was cut short after its
  // row went.
  for (const fs::path& path : found) {
    fs::path facts = path;
    // "live-9-2.row.tmp" loses ".tmp" and then ".row", so each leftover is checked against
    // "live-9-2.json". If that exists, the journal was left for the next start and its parts must
    // stay.
    facts.replace_extension();
    if (facts.extension() == ".row") facts.replace_extension();
    facts += ".json";
    if (path.extension() != ".json" && !fs::exists(fs::symlink_status(facts, ec))) {
      ::unlink(path.c_str());
    }
  }
}

// Returns true when the row has its recording, either already or from these bytes, and the journal
// can go. A missing row and a failed query both return false, and recover_journals then keeps the
// take under a new id.
bool HistoryStore::give_journal_to_row(std::int64_t id, const audio_store::Pcm& pcm) {
  if (row_exists(id) != true) return false;
  bool recorded = std::any_of(kept_recordings_.begin(), kept_recordings_.end(),
                              [id](const KeptRecording& r) { return r.id == id; });
  if (!recorded) {
    // The kept version of a row is asked first, since it is newer than what the file holds.
    const std::optional<HistoryEntry> row = kept(id) ? kept(id)->row : get_from_file(id);
    recorded = row && row->audio_path.has_value();
  }
  if (!recorded) {
    if (!base::create_private_dir(file_->parent_path() / kKeptFolder) ||
        !audio_store::write_wav_at(kept_recording_path(id), pcm)) {
      return false;
    }
    // No bytes are held here because the WAV is already beside the file. write_kept_recordings
    // later moves it to the audio folder and sets the row's path.
    kept_recordings_.push_back(KeptRecording{id, std::nullopt});
  }
  TQ_INFO(kTarget, "history: the recording of a take an earlier run ended in goes with its row",
          {{"id", id}, {"recorded", recorded}});
  return true;
}

// The facts file goes last. If the program ends halfway, the .json is still there without its
// .pcm, and the next recover_journals drops the rest instead of keeping an empty take.
void HistoryStore::drop_journal(const fs::path& facts) {
  fs::path other = facts;
  for (const char* suffix : {".pcm", ".row", ".row.tmp"}) {
    other.replace_extension(suffix);
    ::unlink(other.c_str());
  }
  ::unlink(facts.c_str());
}

bool HistoryStore::has_kept() const { return !kept_.empty() || !kept_recordings_.empty(); }

// Fills both lists from the folder at start. Takes already in kept_ are skipped by id, but
// recordings are appended without such a check, so a second call would list them twice.
void HistoryStore::load_kept() {
  if (!file_) return;
  const fs::path dir = file_->parent_path() / kKeptFolder;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (auto id = id_of_name(path.filename().string(), ".wav")) {
      kept_recordings_.push_back(KeptRecording{*id, std::nullopt});
      continue;
    }
    if (!id_of_name(path.filename().string(), ".json")) continue;
    auto text = base::read_small_file(path, /*follow_links=*/false);
    if (!text) continue;
    auto k = parse_kept(*text);
    if (!k) {
      warn("history: kept take " + quoted(path) + " cannot be read; left in place: ", k.error());
      continue;
    }
    if (kept(k.value().row.id)) continue;
    kept_.push_back(std::move(k).value());
  }
  std::sort(kept_.begin(), kept_.end(),
            [](const Kept& a, const Kept& b) { return a.row.id < b.row.id; });
  // Ids promised to kept rows count as used, even though the history file does not know them yet.
  for (const Kept& k : kept_) last_id_ = std::max(last_id_, k.row.id);
  std::sort(kept_recordings_.begin(), kept_recordings_.end(),
            [](const KeptRecording& a, const KeptRecording& b) { return a.id < b.id; });
}

// Gives an id above those of the file, the kept takes and the kept recordings. With last_id_ 41, a
// kept take 43 and a recording 42 it tries 44, and 45 if a recording named for 44 exists.
// symlink_status makes a dangling link count as taken too.
std::int64_t HistoryStore::next_kept_id() const {
  std::int64_t id = last_id_;
  for (const Kept& k : kept_) id = std::max(id, k.row.id);
  for (const KeptRecording& r : kept_recordings_) id = std::max(id, r.id);
  // Never the name of a recording already there.
  for (;;) {
    ++id;
    auto path = audio_store::path_for(id);
    std::error_code ec;
    if (!path || !fs::exists(fs::symlink_status(*path, ec))) return id;
  }
}

// The pointer goes into kept_ and is only good until that vector grows, shrinks or is sorted.
HistoryStore::Kept* HistoryStore::kept(std::int64_t id) {
  for (Kept& k : kept_) {
    if (k.row.id == id) return &k;
  }
  return nullptr;
}

bool HistoryStore::save_kept(const Kept& take) {
  if (!file_) return false;
  const fs::path dir = file_->parent_path() / kKeptFolder;
  if (!base::create_private_dir(dir)) return false;
  const fs::path path = dir / (std::to_string(take.row.id) + ".json");
  return base::write_file_atomic(path, kept_json(take)).ok();
}

// Holds a refused take, replacing an earlier version with the same id so that only the latest is
// written. The take is looked up again after the change because push_back may have moved the
// elements.
void HistoryStore::keep(Kept take, std::string_view what, const std::string& error) {
  const std::int64_t id = take.row.id;
  if (Kept* earlier = kept(id)) {
    *earlier = std::move(take);
  } else {
    kept_.push_back(std::move(take));
  }
  const bool saved = save_kept(*kept(id));
  kept(id)->in_memory = !saved;
  warn(what, error + "; row " + std::to_string(id) + " is kept " +
                 (saved ? "beside the file" : "until quit") +
                 " and written once the file takes it");
}

void HistoryStore::forget_kept(std::int64_t id) {
  std::erase_if(kept_, [id](const Kept& k) { return k.row.id == id; });
  if (!file_) return;
  const fs::path path = file_->parent_path() / kKeptFolder / (std::to_string(id) + ".json");
  ::unlink(path.c_str());
}

// Takes the connection for the whole turn. write_kept_now and write_kept_recordings do not take it
// themselves, as a nested Access is fatal; their callers must hold it.
bool HistoryStore::write_kept() {
  if (!has_kept()) return true;
  Access access(*this);
  check_file();
  write_kept_now();
  // Also while rows wait: a recording's row may be kept itself, and is one all the same.
  write_kept_recordings();
  return !has_kept();
}

// Writes kept rows from the front and stops at the first that fails, leaving it and the later ones
// for another turn. An unusable connection gets one recovery and one more try.
bool HistoryStore::write_kept_now() {
  std::size_t written = 0;
  auto write_one = [this](Kept& k) -> base::Result<void, Error> {
    const HistoryEntry& e = k.row;
    // The row already exists, so only its changed fields are updated; an insert would clash with
    // its own id.
    if (k.in_file) {
      return run(db_, kRewriteKept, std::string_view(e.cleaned_text), std::string_view(e.lang),
                 e.char_count, status_text(e.status), e.audio_path, e.id);
    }
    auto done = run(db_, kInsertKept, e.created_at_unix, kind_text(e.kind), status_text(e.status),
                    std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
                    e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms,
                    k.cleanup, e.audio_path, e.id);
    if (done || !done.error().constraint()) return done;
    // The id is taken: by this take, when an earlier run wrote it and stopped before it could
    // forget the kept file, or else by a row written meanwhile by someone else.
    auto stmt = db_.prepare(kRowStamp);
    if (stmt && stmt.value().bind(1, e.id) && stmt.value().step().value_or(false) &&
        stmt.value().column_int64(0) == e.created_at_unix &&
        stmt.value().column_text(1) == e.cleaned_text) {
      return {};
    }
    // Someone else's row has the id, so the take gets a fresh one, and whatever is named by the
    // old id must follow. If take 57 becomes row 61, its waiting recording is renamed and relisted
    // as 61, and a finished audio file is moved to the path for 61. If that last move fails, the
    // row keeps the old path.
    auto fresh =
        run(db_, kInsert, e.created_at_unix, kind_text(e.kind), status_text(e.status),
            std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
            e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms, k.cleanup);
    if (!fresh) return fresh;
    const std::int64_t id = db_.last_insert_rowid();
    last_id_ = std::max(last_id_, id);
    for (KeptRecording& r : kept_recordings_) {
      if (r.id != e.id) continue;
      if (file_) (void)::rename(kept_recording_path(e.id).c_str(), kept_recording_path(id).c_str());
      r.id = id;
    }
    std::optional<std::string> path = e.audio_path;
    if (auto moved = audio_store::path_for(id); path && moved) {
      if (::rename(path->c_str(), moved->c_str()) == 0)
        path = base::utf8::to_valid(moved->string());
    }
    return run(db_, kSetAudioPath, path, id);
  };
  while (!kept_.empty()) {
    auto done = write_one(kept_.front());
    if (!done && done.error().unusable()) {
      recover(done.error());
      done = write_one(kept_.front());
    }
    if (!done) break;
    last_id_ = std::max(last_id_, kept_.front().row.id);
    // Uses the take's old id, even when the row was written under a new one, because the kept file
    // bears the old id.
    forget_kept(kept_.front().row.id);
    ++written;
  }
  if (written > 0) {
    TQ_INFO(kTarget, "history: kept takes written",
            {{"count", written}, {"left", kept_.size()}, {"file", file_ ? file_->string() : ""}});
    // A take written under a new id is a row of another id now.
    changed({HistoryChange::Kind::Many});
  }
  return kept_.empty();
}

// An empty result means either no such row or a failed query. A failed step also starts recovery,
// but the query is not repeated.
std::optional<HistoryEntry> HistoryStore::get_from_file(std::int64_t id) {
  auto stmt = db_.prepare(kGet);
  if (!stmt || !stmt.value().bind(1, id)) return std::nullopt;
  auto row = stmt.value().step();
  if (!row) {
    recover(row.error());
    return std::nullopt;
  }
  if (!row.value()) return std::nullopt;
  return HistoryEntry::from_row(stmt.value());
}

// Stores a take's audio and its path in the row, or keeps the audio aside if the folder refuses
// it.
void HistoryStore::add_recording(std::int64_t id, std::span<const std::uint8_t> pcm) {
  Access access(*this);
  check_file();
  // Without a data directory there is nowhere to keep it either.
  if (!audio_store::path_for(id)) return;
  auto written = audio_store::try_write_wav(id, pcm);
  if (written) {
    set_audio_path_now(id, written.value());
    // The folder takes writes again: what waited for it goes now.
    write_kept_recordings();
    return;
  }
  // This must come before the new WAV is written: it deletes the file at the same kept path, and
  // afterwards would delete the fresh recording. It also leaves one entry for the id.
  forget_kept_recording(id);
  bool saved = false;
  if (file_) {
    saved = base::create_private_dir(file_->parent_path() / kKeptFolder) &&
            audio_store::write_wav_at(kept_recording_path(id), pcm);
  }
  KeptRecording k{id, std::nullopt};
  if (!saved) k.pcm = audio_store::Pcm(pcm.begin(), pcm.end());
  kept_recordings_.push_back(std::move(k));
  warn(written.error(),
       "; the recording of row " + std::to_string(id) + " is kept " +
           (saved ? "in " + quoted(kept_recording_path(id)) : std::string("until quit")) +
           " and written once its folder takes it");
}

// Needs file_ to be set; callers check it first.
fs::path HistoryStore::kept_recording_path(std::int64_t id) const {
  return file_->parent_path() / kKeptFolder / (std::to_string(id) + ".wav");
}

// An empty result means the file could not answer, which differs from false. write_kept_recordings
// deletes a recording on false, so the two must not be merged.
std::optional<bool> HistoryStore::row_exists(std::int64_t id) {
  if (kept(id)) return true;
  auto stmt = db_.prepare(kRowThere);
  if (!stmt || !stmt.value().bind(1, id)) return std::nullopt;
  auto row = stmt.value().step();
  if (!row) return std::nullopt;
  return row.value();
}

// Moves waiting recordings into the audio folder. The index advances only past entries whose row
// cannot be checked now, since the other paths that go on erase the current entry and bring the
// next one into its place.
bool HistoryStore::write_kept_recordings() {
  std::size_t written = 0;
  for (std::size_t i = 0; i < kept_recordings_.size();) {
    const std::int64_t id = kept_recordings_[i].id;
    const std::optional<bool> there = row_exists(id);
    if (!there) {
      ++i;  // the file cannot say now; the next turn asks again
      continue;
    }
    // A row deleted or pruned meanwhile takes its recording with it.
    if (!*there) {
      forget_kept_recording(id);
      continue;
    }
    std::optional<audio_store::Pcm> pcm = kept_recordings_[i].pcm;
    if (!pcm && file_) pcm = audio_store::read_pcm(kept_recording_path(id));
    if (!pcm) {
      // Unreadable (logged by the read): left where it is, for a person to look at.
      kept_recordings_.erase(kept_recordings_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    auto path = audio_store::try_write_wav(id, *pcm);
    // The folder still refuses: said when the recording was kept.
    if (!path) break;
    // The row gets its path before the kept copy is deleted, so the audio is in the audio folder
    // by then.
    set_audio_path_now(id, path.value());
    forget_kept_recording(id);
    ++written;
  }
  if (written > 0) {
    TQ_INFO(kTarget, "history: kept recordings written",
            {{"count", written}, {"left", kept_recordings_.size()}});
  }
  return kept_recordings_.empty();
}

void HistoryStore::forget_kept_recording(std::int64_t id) {
  const auto gone =
      std::erase_if(kept_recordings_, [id](const KeptRecording& r) { return r.id == id; });
  if (gone > 0 && file_) ::unlink(kept_recording_path(id).c_str());
}

// Matches by name alone and cannot tell a broken write from a running one, so it must not overlap
// the writing of a recording.
void HistoryStore::remove_unfinished_recordings() {
  std::vector<fs::path> folders;
  if (auto audio = audio_store::folder()) folders.push_back(*audio);
  if (file_) folders.push_back(file_->parent_path() / kKeptFolder);
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_unfinished_recording(it->path().filename().string())) {
        ::unlink(it->path().c_str());
      }
    }
  }
}

// Logs what exists in memory alone. The flag is set only once there was something to report, so an
// early call with no losses does not silence a later one.
void HistoryStore::say_losses() {
  if (losses_said_) return;
  std::string takes;
  std::size_t count = 0;
  for (const Kept& k : kept_) {
    if (!k.in_memory) continue;
    takes += (takes.empty() ? "" : ",") + std::to_string(k.row.id);
    ++count;
  }
  std::string recordings;
  std::size_t recording_count = 0;
  for (const KeptRecording& r : kept_recordings_) {
    if (!r.pcm) continue;
    recordings += (recordings.empty() ? "" : ",") + std::to_string(r.id);
    ++recording_count;
  }
  if (count == 0 && recording_count == 0) return;
  losses_said_ = true;
  // Ids only: the text of a take is never in the log.
  TQ_ERROR(kTarget,
           "history: takes the file and its folder did not take are lost with the program's end",
           {{"takes", count},
            {"take_ids", takes},
            {"recordings", recording_count},
            {"recording_ids", recordings}});
}

// Posts itself again after each turn until the store is gone. The weak reference keeps the timer
// from prolonging the store's life, while main is captured by reference and must outlive the
// posted task.
void retry_kept_takes(base::Executor& main, base::WeakShared<HistoryStore> store) {
  main.post_after(KEPT_RETRY, [&main, store] {
    auto shared = store.lock();
    if (!shared) return;
    // A turn that finds the store in use leaves it to the next one.
    if (auto history = shared->try_borrow_mut()) {
      if ((*history)->has_kept()) (*history)->write_kept();
    }
    retry_kept_takes(main, store);
  });
}

}  // namespace tq::history
