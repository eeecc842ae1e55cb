#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "session/audio_store.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using feedback::FeedbackKind;
using hud::BusyState;

hud::FocusSnapshot focus_in_notes() {
  hud::FocusSnapshot f;
  f.focus_class = hud::FocusClass::Editable;
  f.pid = 4242;
  f.bundle_id = "com.example.notes";
  f.role = "AXTextArea";
  f.selected_range = std::pair<std::int64_t, std::int64_t>{0, 0};
  return f;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

// The row's recording as a player would take it: a 16 kHz mono WAV file whose samples are the
// speech (the scripted microphone's tone, never silence).
std::optional<std::vector<std::uint8_t>> playable_recording(const history::HistoryEntry& row) {
  if (!row.audio_path) return std::nullopt;
  std::ifstream in(*row.audio_path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() <= 44 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0 ||
      le32(file, 24) != 16'000 || le32(file, 40) != file.size() - 44) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> pcm(file.begin() + 44, file.end());
  for (std::uint8_t b : pcm) {
    if (b != 0) return pcm;
  }
  return std::nullopt;
}

std::string streamed_audio(const peers::StreamConnection& c) {
  std::string out;
  for (const auto& f : c.of_kind(peers::ClientFrame::Kind::Binary)) out += f.data;
  return out;
}

class ServerDownTest : public HudTest {
 protected:
  ServerDownTest() {
    focus->snapshot = focus_in_notes();
    pastes->outcome = hud::PasteOutcome::Ok;
  }

  std::size_t disconnects() const {
    std::size_t n = 0;
    for (const auto& e : logs.events()) {
      n += e.target == hud::kTarget && e.message.rfind("disconnected: ", 0) == 0;
    }
    return n;
  }

  std::vector<std::string> open_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& p : surface->open(kind)) out.push_back(p.text);
    return out;
  }
};

// A server that is down, breaks on the upgrade or never answers it: whatever the person said
// is kept as an "error" row with its recording, the card says so truthfully, and the take is
// retried from the card once the server is back. While the person still speaks after the
// failure, the recorder goes on and the capsule's hint shows the failure.
TEST_F(ServerDownTest, ATakeWhoseConnectionFailsKeepsWhatWasSaid) {
  enum class Server { Down, Fails, NeverAnswers };
  struct Case {
    const char* name;
    Server server;
    bool cancel;  // the person cancels instead of stopping
  };
  const Case cases[] = {
      {"connection refused", Server::Down, false},
      {"HTTP 500 on the upgrade", Server::Fails, false},
      {"HTTP 500 on the upgrade, then a cancel", Server::Fails, true},
      {"an upgrade that never comes", Server::NeverAnswers, false},
  };
  peers::RecognitionPeer down;
  down.close_listener();
  // Long enough that the stop of the hanging case comes while the connection is still made.
  timing.connect_limit = 4s;
  create_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before_rows = rows().size();
    const std::size_t before_disconnects = disconnects();
    env.set("TALVO_SERVER_URL", c.server == Server::Down ? down.url() : peer->url());
    peers::Script script;
    script.upgrade =
        c.server == Server::NeverAnswers ? peers::Upgrade::NeverAnswer : peers::Upgrade::Fail;
    if (c.server != Server::Down) peer->push_script(script);

    send(AppCommand::ToggleDictation);
    ASSERT_EQ(state().busy, BusyState::Recording);
    if (c.server == Server::NeverAnswers) {
      // Three seconds of speech while the connection is still being made, then the stop.
      advance(3s);
      send(AppCommand::ToggleDictation);
      advance(270ms);
      EXPECT_EQ(state().busy, BusyState::Processing);
      EXPECT_EQ(rows().size(), before_rows);
      ASSERT_TRUE(wait_until([&] { return disconnects() > before_disconnects; }, 20s));
    } else {
      // The failure comes at once; the person goes on speaking for three seconds.
      ASSERT_TRUE(wait_until([&] { return disconnects() > before_disconnects; }));
      EXPECT_EQ(state().busy, BusyState::Recording);
      EXPECT_TRUE(view->has_recorder());
      EXPECT_FALSE(view->has_session());
      EXPECT_EQ(open_texts("hint"),
                (std::vector<std::string>{i18n::text("card.err_disconnect_title")}));
      EXPECT_TRUE(surface->open("card").empty());
      EXPECT_EQ(rows().size(), before_rows);
      advance(3s);
      EXPECT_EQ(state().busy, BusyState::Recording);
      if (c.cancel) {
        send(AppCommand::Cancel);
      } else {
        send(AppCommand::ToggleDictation);
        advance(270ms);
      }
    }

    auto all = rows();
    ASSERT_EQ(all.size(), before_rows + 1);
    const history::HistoryEntry row = all[0];
    EXPECT_EQ(row.status, history::EntryStatus::Error);
    EXPECT_EQ(row.audio_ms, c.cancel ? 3000 : 3270);
    std::optional<std::vector<std::uint8_t>> pcm = playable_recording(row);
    ASSERT_TRUE(pcm.has_value());
    // Every chunk of the three seconds (the tail's too), none of which reached a server.
    EXPECT_GE(pcm->size(), 3 * 32'000u - 3'200u);
    EXPECT_EQ(state().busy, BusyState::Idle);
    EXPECT_TRUE(view->slot().is_empty());
    EXPECT_FALSE(view->has_recorder());

    // The card it leads to says what happened: saved, with a retry of that row.
    ASSERT_TRUE(state().pending_card.has_value());
    const feedback::CardSpec card = *state().pending_card;
    EXPECT_EQ(card.title, i18n::text("card.err_disconnect_title"));
    EXPECT_EQ(card.body, i18n::text("card.err_disconnect_body"));
    EXPECT_EQ(feedback::retry_entry_of(card), row.id);
    EXPECT_EQ(open_texts("toast"), (std::vector<std::string>{i18n::text("toast.take_saved")}));

    // The server is back: the card's retry sends the recording and rewrites the row.
    // Every earlier connection has reached the peer (or was refused): the next one is the replay.
    env.set("TALVO_SERVER_URL", peer->url());
    const std::size_t replay = connections().size();
    peer->push_script(peers::final_on_stop("Buy milk.", "en"));
    send(AppCommand::retry_history(row.id));
    ASSERT_TRUE(wait_until([&] { return rows()[0].status == history::EntryStatus::Ok; }));
    EXPECT_EQ(rows()[0].cleaned_text, "Buy milk.");
    ASSERT_GT(connections().size(), replay);
    const std::string replayed = streamed_audio(connections()[replay]);
    EXPECT_EQ(replayed.size(), pcm->size());
    EXPECT_TRUE(replayed == std::string(pcm->begin(), pcm->end()));
    advance(6s);
  }
}

// A correction in the "asr" style records nothing: its lost connection leaves no row, and its
// card does not claim that the take was saved.
TEST_F(ServerDownTest, ATakeThatRecordedNothingGetsTheCardWithoutAnEntry) {
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && rows().size() == 1; }));
  advance(1s);

  config.borrow_mut()->cleanup_style = "asr";
  peers::Script failing;
  failing.upgrade = peers::Upgrade::Fail;
  peer->push_script(failing);
  const std::size_t before = disconnects();
  // The failure may already have come back by the time the command is handled.
  send(AppCommand::Correct);
  ASSERT_TRUE(wait_until([&] { return disconnects() > before; }));
  EXPECT_EQ(state().busy, BusyState::Idle);

  EXPECT_EQ(rows().size(), 1u);
  ASSERT_TRUE(state().pending_card.has_value());
  const feedback::CardSpec card = *state().pending_card;
  EXPECT_EQ(card.title, i18n::text("card.err_disconnect_title"));
  EXPECT_EQ(card.body, i18n::text("card.err_server_body"));
  EXPECT_FALSE(feedback::retry_entry_of(card).has_value());
  EXPECT_EQ(card.primary, card::CardAction::open_history());
  EXPECT_TRUE(open_texts("toast").empty());
}

// Audio the 3 s drain cut off never reached the server, but it is in the recording: a server
// that takes frames slowly still gets the final text, and the row keeps every chunk.
TEST_F(ServerDownTest, TheRecordingKeepsWhatTheDrainCutOff) {
  timing.pace = 300ms;
  peer->set_default_script(peers::final_on_stop("Buy milk.", "en"));
  create_view();
  start_recording();
  advance(2s);
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; }));
  EXPECT_EQ(logged("audio still queued 3s after stop; finalizing anyway").size(), 1u);

  auto all = rows();
  EXPECT_EQ(all[0].status, history::EntryStatus::Ok);
  std::optional<std::vector<std::uint8_t>> pcm = playable_recording(all[0]);
  ASSERT_TRUE(pcm.has_value());
  const std::string sent = streamed_audio(connections()[0]);
  EXPECT_GE(pcm->size(), 2 * 32'000u);
  EXPECT_LT(sent.size(), pcm->size());
  EXPECT_TRUE(std::string(pcm->begin(), pcm->begin() + static_cast<std::ptrdiff_t>(sent.size())) ==
              sent);
}

}  // namespace
}  // namespace tq::test
