#pragma once
// The keeper's selections as the program handed them over (clipboard_keeper.c), and its road on
// Wayland (clipboard_keeper_wayland.c).

#include <stddef.h>
#include <stdint.h>

enum { kSelections = 2 };

// One format: its name as the program gave it, the X11 target it is served as, and its bytes.
struct Format {
  const char* name;
  uint32_t name_size;
  uint32_t target;
  const char* data;
  uint32_t size;
};

// The clipboard first, the primary selection second.
struct Selection {
  const char* name;
  char code;
  uint32_t atom;
  struct Format* formats;
  size_t count;
  int held;
};

// "ready" on the standard output, which is then closed; 0 when it could not be said.
int say_ready(void);

// Whether the keeper's work is over: another client took the clipboard, or, where the keeper held
// the primary selection alone, that.
int keeping_over(const struct Selection* selections, int held_clipboard);

// Holds the selections with formats through data-control on $WAYLAND_DISPLAY's compositor until
// the keeping is over or the compositor is gone; the keeper's exit status.
int keep_on_wayland(struct Selection* selections);
