/*
 * Reads the focused field step by step and gives nullopt as soon as one step rules it out.
 * Permission, the focused element, its process and the blacklist come first, and the field's value
 * is requested after all of them. The text is then cut, split at the caret and stored with its
 * application's details.
 */
#include "context/field_snapshot.h"

#include <cstdint>
#include <utility>

#include "base/log.h"
#include "context/capture_blacklist.h"
#include "context/context_capture.h"
#include "core/logging.h"
#include "os/ax_names.h"
#include "os/desktop.h"
#include "os/permissions.h"
#include "os/workspace.h"
#include "system/focus.h"
#include "system/platform.h"

namespace tq::insertion {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::insertion";
constexpr std::size_t kFieldTextChars = 10'000;

// As the focus log lines write an optional text: None or Some("quoted").
std::string show(const std::optional<std::string>& s) {
  return s ? "Some(" + logging::debug_quoted(*s) + ")" : "None";
}

}  // namespace

std::optional<FieldSnapshot> read_field_snapshot(const FieldOwner& owner) {
  if (!os::desktop().permissions.accessibility_trusted()) return std::nullopt;
  ensure_messaging_timeout();
  auto focused = system_focused_element();
  if (!focused) return std::nullopt;
  // An element without a known process passes this check.
  if (focused->pid && *focused->pid == os::desktop().workspace.own_pid()) return std::nullopt;
  auto bundle = platform::bundle_id_for_pid(focused->pid);
  // The take's bundle fills in if its process is unknown or the same: owner 40 and focused 41
  // leave the bundle empty.
  if (!bundle && owner.bundle_id && (!owner.pid || owner.pid == focused->pid))
    bundle = owner.bundle_id;
  std::optional<std::string> url;
  if (bundle && is_browser_bundle(*bundle)) url = page_url_for_element(focused->element);
  // Must stay ahead of the value read below, so that a blocked field's text is never fetched.
  if (capture_blacklist::is_blocked(bundle, url)) {
    const std::optional<std::string> host =
        url ? std::optional<std::string>(context_capture::domain_of(*url)) : std::nullopt;
    // Logs the host rather than the whole page address.
    TQ_INFO(kTarget, "edit tracking: bundle_id=" + show(bundle) + " host=" + show(host) +
                         " is blacklisted → no snapshot");
    return std::nullopt;
  }
  // The attribute's text is valid UTF-8 already, so the context capture's cut serves.
  auto value = ax_string_attribute(focused->element, os::kAxValueAttribute);
  if (!value) return std::nullopt;
  FieldSnapshot snapshot;
  // Cut before the split, so both halves come from the stored text.
  snapshot.full_text = context_capture::truncate_head(*value, kFieldTextChars).first;
  const auto range = selected_text_range(focused->element);
  auto [before, after] = split_at_utf16_offset(
      snapshot.full_text, range ? std::optional<std::int64_t>(range->location) : std::nullopt);
  snapshot.before_cursor = std::move(before);
  snapshot.after_cursor = std::move(after);
  snapshot.role = focused->role;
  snapshot.bundle_id = std::move(bundle);
  snapshot.pid = focused->pid;
  snapshot.app_name = platform::app_name_for_pid(focused->pid);
  snapshot.window_title = focused_window_title(focused->pid);
  return snapshot;
}

}  // namespace tq::insertion
