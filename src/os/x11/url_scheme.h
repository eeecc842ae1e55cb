#pragma once
// The program's URL scheme on a freedesktop desktop: a desktop entry for this user,
// "$XDG_DATA_HOME/applications/talvo-quorl.desktop", that handles "x-scheme-handler/<scheme>"
// by starting the program with the link, made the scheme's default with xdg-mime where no other
// program is (an installed copy uses the entry it was installed with instead, and removes the
// one a run from a build folder left); and the private channel, a Unix socket in this user's own
// temporary folder ("<temporary folder>/talvo-quorl-<uid>", where the instance's locks are),
// through which a second instance started with a link hands it to the running one. A home inside
// a build folder (scripts/run's private one) registers nothing: the person's browser does not
// share it. The channel also carries the trigger events of talvo-quorl-trigger, which a
// desktop's key bindings start, and a plain second start's request to show the running
// instance: such a message begins with a NUL byte, which no argument of a program, and so no
// link a browser hands over, can hold, and is answered with one byte, 'y' when it was taken.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/url_scheme.h"

namespace tq::os::x11 {

inline constexpr std::string_view kUrlHandlerEntry = "talvo-quorl.desktop";
// The entry an install puts in "<prefix>/share/applications", named by the program's identifier.
extern const std::string_view kInstalledEntry;

// The installed entry beside `executable` ("<prefix>/bin/talvo-quorl" and
// "<prefix>/share/applications/<identifier>.desktop") whose Exec line starts it; none for a copy
// that is not installed.
std::optional<std::filesystem::path> installed_entry_of(const std::filesystem::path& executable);
// The program an entry of ours starts, read back from its Exec line; none when it holds none.
std::optional<std::filesystem::path> entry_program(std::string_view entry_text);

// The desktop entry's text; none when the executable's path cannot be written in an Exec line.
std::optional<std::string> url_handler_entry(const std::filesystem::path& executable,
                                             std::string_view scheme);

// Writes the entry (when it differs) and makes it the scheme's default for this user unless
// another program's entry is: true when the desktop now hands the scheme's links to this
// program. Blocks while xdg-mime runs.
bool register_url_handler(std::string_view scheme, const std::filesystem::path& executable);

// The channel's socket in `folder`.
std::filesystem::path link_channel_path(const std::filesystem::path& folder);

// A later start's message after its NUL byte: show the running instance.
inline constexpr std::string_view kReopenMessage = "reopen\n";

// A trigger message's text after its NUL byte: "trigger <dictation|correction|translation>
// <press|release> <monotonic nanoseconds>", one line; none for anything else.
std::optional<BoundTriggerEvent> parse_bound_trigger(std::string_view text);

// Receives the links a later instance sends, from this user's processes only, and gives each
// batch to `links` on its own thread, each trigger event to `trigger` and each request to show
// the instance to `reopen`, whose answers go back to the sender; closed and removed when
// dropped. Every client is served at once: one that says nothing, or says it slowly, is let go
// at `limit` after it connected and holds up no other.
class LinkChannel {
 public:
  using Deliver = std::function<void(std::vector<std::string>)>;
  using DeliverTrigger = std::function<bool(const BoundTriggerEvent&)>;
  struct Handlers {
    Deliver links;
    // Without it every trigger event is refused; without `reopen` every request to show.
    DeliverTrigger trigger;
    ReopenHandler reopen;
    std::chrono::milliseconds limit{2000};
  };
  // None, with the reason in `error`, when the socket cannot be made.
  static std::unique_ptr<LinkChannel> listen(const std::filesystem::path& path, Handlers handlers,
                                             std::string* error);
  static std::unique_ptr<LinkChannel> listen(const std::filesystem::path& path, Deliver deliver,
                                             std::string* error);
  static std::unique_ptr<LinkChannel> listen(const std::filesystem::path& path, Deliver deliver,
                                             DeliverTrigger trigger, std::string* error);
  ~LinkChannel();
  LinkChannel(const LinkChannel&) = delete;
  LinkChannel& operator=(const LinkChannel&) = delete;

  struct State;

 private:
  explicit LinkChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Sends `urls` to the instance listening at `path`; false when none of this user listens there.
bool send_links(const std::filesystem::path& path, const std::vector<std::string>& urls);

// The real desktop's URL-scheme part.
void register_program_url_scheme(std::string_view scheme);
bool program_url_scheme_routes_here(std::string_view scheme);
bool hand_links_to_running_instance(const std::vector<std::string>& urls);
bool reopen_running_instance();
void set_program_bound_trigger_handler(BoundTriggerHandler handler);
void set_program_reopen_handler(ReopenHandler handler);

}  // namespace tq::os::x11
