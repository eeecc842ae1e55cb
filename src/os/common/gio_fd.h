#pragma once
// For the sources that speak D-Bus through GIO and take a pipe from a call's answer (the
// clipboards of mutter's session and of the portal). Only .cpp files include this one.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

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

}  // namespace tq::os
