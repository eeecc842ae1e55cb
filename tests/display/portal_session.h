#pragma once
// A desktop's portals of the test's own, on a private session bus (starting nothing on demand):
// either the real xdg-desktop-portal frontend with a backend of the test's own behind it
// (portal_backend.py, found through its .portal file in XDG_DESKTOP_PORTAL_DIR, its UseIn the
// test's XDG_CURRENT_DESKTOP), or, for what the installed frontend lacks (restore tokens), a
// frontend peer of the test's own (portal_frontend_peer.py) answering the interfaces as their
// published descriptions say; the peer also answers the Clipboard portal, which 1.16 lacks. The
// test drives the desktop's side (the person's answers, the shortcuts' presses, a session ended,
// the other programs' copies and pastes) through the control interface both offer. No GLib
// header comes with this one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/private_keyring.h"
#include "support/process.h"

namespace tq::test {

class PortalSession {
 public:
  enum class Frontend { Real, Peer };
  // Throws when a part does not come up. The bus is in `dir`.
  PortalSession(const std::filesystem::path& dir, Frontend frontend);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  const std::string& address() const { return bus_.address(); }

  // The person's answer to the next consent dialogs: "grant", "refuse" or "fail".
  void set_consent(const std::string& answer);
  // The keys the desktop assigns to a shortcut at its next binding (real frontend only).
  void set_assigned(const std::string& id, const std::string& trigger);
  // The desktop ends every session it holds (Session.Closed).
  void close_sessions();
  // The desktop's shortcut pressed and let go (real frontend only).
  void activate(const std::string& id);
  void deactivate(const std::string& id);
  // Every key the desktop received (the kernel's code, 1 pressed, 0 released), in order.
  std::vector<std::pair<int, unsigned>> keys();
  // How many consent dialogs the desktop showed.
  unsigned dialogs();
  // The peer only: the restore tokens it would honour now; and all of them made stale.
  std::vector<std::string> tokens();
  void forget_tokens();
  // The app id the desktop knew each new session's program by, in order.
  std::vector<std::string> app_ids();

  // The peer only, its desktop's clipboard. Another program copies: these (type, bytes) in order;
  // with `before_next_set_selection`, just before the desktop takes a session's next
  // SetSelection (whose answer then comes after the word of this copy).
  void clipboard_copy(const std::vector<std::pair<std::string, std::string>>& formats,
                      bool before_next_set_selection = false);
  // Another program pastes in `mime`; what it got, none when the selection had nothing for it
  // (a session owning it is asked, and may take up to the desktop's 10 s to answer).
  std::optional<std::string> clipboard_paste(const std::string& mime);
  // Who owns the selection ("session", "foreign" or "none") and the types it offers, in order.
  std::pair<std::string, std::vector<std::string>> clipboard_state();
  // The Clipboard calls and RemoteDesktop Starts the desktop received, in order
  // ("RequestClipboard", "Start", "SetSelection:a,b", "SelectionRead:type",
  // "SelectionWrite:serial", "SelectionWriteDone:serial:true|false").
  std::vector<std::string> clipboard_calls();
  // Whether the person lets the sessions of the next Starts have the clipboard.
  void set_clipboard_allowed(bool allowed);

 private:
  std::vector<std::string> strings(const std::string& method);
  PrivateSessionBus bus_;
  Frontend frontend_;
  std::string control_name_;
  std::unique_ptr<ChildProcess> backend_;
  std::unique_ptr<ChildProcess> frontend_process_;
  unsigned timestamp_ = 0;
};

}  // namespace tq::test
