#pragma once
// For the sources that speak D-Bus through GIO on a thread of their own (mutter's session, the
// portals). Only .cpp files include this one.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <functional>

namespace tq::os {

// The descriptor an answer of signature "(h)" names in `fds`; -1 when none came. Both are let
// go: the descriptor returned is the caller's own.
inline int take_answered_fd(GVariant* reply, GUnixFDList* fds) {
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds))
    fd = g_unix_fd_list_get(fds, index, nullptr);
  if (fds) g_object_unref(fds);
  return fd;
}

// Runs `work` on the thread that runs `context`, after what is already queued there (the
// signals the connection has received so far among it).
inline void run_on(GMainContext* context, std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tq::os
