#pragma once
// The live dictation session and the replay of a stored recording: each is one task on the
// process-wide asynchronous runtime that owns one WebSocket connection to the recognition server.
// The controller talks to a session only through channels: commands in, events out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "context/context.h"
#include "session/protocol.h"

namespace tq::net {

using AudioChunk = std::vector<std::uint8_t>;

// Every duration of the protocol. The defaults are the product's; tests shrink them.
struct Timing {
  std::chrono::nanoseconds connect_limit = std::chrono::seconds(10);
  std::chrono::nanoseconds pace = std::chrono::milliseconds(12);
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(10);
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(25);
  std::chrono::nanoseconds drain_limit = std::chrono::seconds(3);
  std::chrono::nanoseconds final_limit = std::chrono::seconds(45);
  std::chrono::nanoseconds replay_limit = std::chrono::seconds(60);
  std::chrono::nanoseconds replay_pace = std::chrono::milliseconds(12);
  // How long a close frame waits for the server's answer before the socket is simply dropped.
  std::chrono::nanoseconds close_grace = std::chrono::seconds(1);
};

struct Options {
  Timing timing;
  // PEM certificates trusted for wss besides the system's store. The program leaves it empty;
  // tests put their own certificate authority here.
  std::string extra_trusted_ca_pem;
};

struct SessionCommand {
  struct Stop {};
  struct Cancel {};
  struct ContextUpdate {
    std::unique_ptr<context_capture::DictationContext> context;
  };
  std::variant<Stop, Cancel, ContextUpdate> value;

  static SessionCommand stop() { return {Stop{}}; }
  static SessionCommand cancel() { return {Cancel{}}; }
  static SessionCommand context_update(context_capture::DictationContext context);
};

// What a session reports: the server's own messages as they arrived, or the connection's end.
struct SessionEvent {
  using Partial = ServerMsg::AsrPartial;
  using Final = ServerMsg::Final;
  using Error = ServerMsg::Error;
  struct Closed {
    std::string message;
    bool operator==(const Closed&) const = default;
  };
  std::variant<Partial, Final, Error, Closed> value;

  // After a terminal event the task sends nothing more.
  bool terminal() const { return !std::holds_alternative<Partial>(value); }
  bool operator==(const SessionEvent&) const = default;
};

// Audio recorded before this session (a reconnect) and whether the user already asked to stop.
struct AudioPrefix {
  std::vector<std::uint8_t> audio;
  bool stop_requested = false;
};

// Audio appended frame by frame on one thread and read on another: the chunks a recorder
// captures for a take (the take's recording, which the controller stores), or every frame a
// session takes for sending, in sending order, appended before the send.
class RecordingSink {
 public:
  // Where every frame appended from now on also goes as it comes, in order (the take's journal
  // on disk); an empty one stops it.
  using Mirror = std::function<void(std::span<const std::uint8_t>)>;
  void mirror_to(Mirror mirror);
  // The same, handed first what the buffer holds so far, with nothing appended in between.
  void mirror_from_start(Mirror mirror);
  void append(const std::vector<std::uint8_t>& frame);
  std::vector<std::uint8_t> snapshot() const;
  // Empties the buffer: what becomes a reconnect's prefix must not be recorded twice.
  std::vector<std::uint8_t> take();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  Mirror mirror_;
};

// The controller's handle of a running session. Sending never blocks; a command sent after the
// task has ended is dropped. Dropping the handle closes the command channel without ending the
// task.
class Session {
 public:
  Session() = default;
  explicit Session(base::Sender<SessionCommand> commands) : commands_(std::move(commands)) {}

  void send(SessionCommand command) const { commands_.send(std::move(command)); }
  void send_context_update(context_capture::DictationContext context) const;

 private:
  base::Sender<SessionCommand> commands_;
};

// Builds the runtime once (worker threads named after the product) and keeps it for the life of
// the process. The program stops when it cannot be built.
void build_async_runtime();

// Starts a live session with `url` (from config::Config::effective_server_url) and returns its
// handle at once. It never fails: every failure arrives as an event. `sink` may be null.
Session connect_with_audio_prefix(std::string url, StartMsg start, AudioPrefix prefix,
                                  base::Receiver<AudioChunk> chunks,
                                  base::Sender<SessionEvent> events,
                                  std::shared_ptr<RecordingSink> sink, Options options = {});

// Sends a stored recording (16 kHz mono s16le without header) and reports one event: Final,
// Error or Closed. Returns at once; nothing can be sent to a running replay.
void replay(std::string url, StartMsg start, std::vector<std::uint8_t> recording,
            base::Sender<SessionEvent> events, Options options = {});

}  // namespace tq::net
