// What the program held on the clipboard for the person, kept after the program quits, as a Mac's
// pasteboard outlives the application that wrote it. The program starts it at its quit in a
// session of its own and writes the content to its standard input: records of one byte naming the
// selection ('C' the clipboard, 'P' the primary selection), then a target's (X11) or MIME type's
// (Wayland) name and its bytes, each after its length (32 bits, this machine's order). It takes
// the selections, says "ready" on its standard output, and serves them until another client takes
// the clipboard (the primary selection, where it held that alone), or the display ends (the
// session's end).
//
// On X11 (no argument), where the desktop runs a clipboard manager, it asks it to save the
// clipboard (SAVE_TARGETS on CLIPBOARD_MANAGER) and ends once the manager has. With "--wayland" it
// holds the selections through data-control (clipboard_keeper_wayland.c).

#define _GNU_SOURCE
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "clipboard_keeper.h"

enum { kTransfers = 16 };

// One transfer in pieces (INCR): the requestor deletes the property for each next piece.
struct Transfer {
  int active;
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  const char* data;
  uint32_t size;
  uint32_t sent;
};

static xcb_connection_t* c;
static xcb_window_t window;
static struct Selection selections[kSelections] = {{"CLIPBOARD", 'C', 0, NULL, 0, 0},
                                                   {"PRIMARY", 'P', 0, NULL, 0, 0}};
static struct Transfer transfers[kTransfers];
static xcb_timestamp_t since;
static uint32_t piece;
static xcb_atom_t targets_atom, timestamp_atom, multiple_atom, incr_atom, atom_atom, integer_atom,
    pair_atom, utf8_atom, text_atom, manager_atom, save_atom, saved_atom;

static xcb_atom_t intern(const char* name, size_t length) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)length, name), NULL);
  xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

static xcb_atom_t named(const char* name) { return intern(name, strlen(name)); }

// The whole of standard input; NULL when it cannot be had.
static char* read_all(size_t* size) {
  size_t capacity = 1 << 16;
  char* buffer = malloc(capacity);
  *size = 0;
  while (buffer) {
    if (*size == capacity) {
      char* larger = realloc(buffer, capacity * 2);
      if (!larger) break;
      buffer = larger;
      capacity *= 2;
    }
    ssize_t n = read(STDIN_FILENO, buffer + *size, capacity - *size);
    if (n == 0) return buffer;
    if (n < 0) break;
    *size += (size_t)n;
  }
  free(buffer);
  return NULL;
}

static int take_length(const char** at, const char* end, uint32_t* length) {
  if ((size_t)(end - *at) < sizeof(*length)) return 0;
  memcpy(length, *at, sizeof(*length));
  *at += sizeof(*length);
  return (size_t)(end - *at) >= *length;
}

// The records into the selections' formats; 0 when they are malformed.
static int parse(const char* at, const char* end) {
  while (at < end) {
    const char code = *at++;
    struct Selection* s = NULL;
    for (int i = 0; i < kSelections; ++i) {
      if (selections[i].code == code) s = &selections[i];
    }
    uint32_t name_size = 0, data_size = 0;
    if (!s || !take_length(&at, end, &name_size)) return 0;
    const char* name = at;
    at += name_size;
    if (!take_length(&at, end, &data_size)) return 0;
    struct Format* grown = realloc(s->formats, (s->count + 1) * sizeof(*grown));
    if (!grown) return 0;
    s->formats = grown;
    s->formats[s->count].name = name;
    s->formats[s->count].name_size = name_size;
    s->formats[s->count].target = 0;
    s->formats[s->count].data = at;
    s->formats[s->count].size = data_size;
    ++s->count;
    at += data_size;
  }
  return 1;
}

int say_ready(void) {
  const int said = write(STDOUT_FILENO, "ready\n", 6) == 6;
  close(STDOUT_FILENO);
  return said;
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A server time for the ownership: the time of a change to the keeper's own window.
static xcb_timestamp_t server_time(void) {
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, saved_atom, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
  xcb_generic_event_t* event;
  while ((event = xcb_wait_for_event(c))) {
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      xcb_timestamp_t time = ((xcb_property_notify_event_t*)event)->time;
      free(event);
      return time;
    }
    free(event);
  }
  return XCB_CURRENT_TIME;
}

static struct Selection* selection_of(xcb_atom_t atom) {
  for (int i = 0; i < kSelections; ++i) {
    if (selections[i].atom == atom && selections[i].held) return &selections[i];
  }
  return NULL;
}

// Puts `target` of `s` into the requestor's `property`; 0 when `s` has no such target.
static int convert(struct Selection* s, xcb_window_t requestor, xcb_atom_t target,
                   xcb_atom_t property) {
  if (target == targets_atom) {
    xcb_atom_t* list = malloc((s->count + 3) * sizeof(*list));
    if (!list) return 0;
    size_t n = 0;
    list[n++] = targets_atom;
    list[n++] = timestamp_atom;
    list[n++] = multiple_atom;
    for (size_t i = 0; i < s->count; ++i) list[n++] = s->formats[i].target;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atom_atom, 32, (uint32_t)n,
                        list);
    free(list);
    return 1;
  }
  if (target == timestamp_atom) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, integer_atom, 32, 1, &since);
    return 1;
  }
  for (size_t i = 0; i < s->count; ++i) {
    const struct Format* f = &s->formats[i];
    if (f->target != target) continue;
    // TEXT is answered in the encoding the program kept: UTF-8.
    const xcb_atom_t type = target == text_atom ? utf8_atom : target;
    if (f->size <= piece) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, f->size, f->data);
      return 1;
    }
    for (int t = 0; t < kTransfers; ++t) {
      if (transfers[t].active) continue;
      transfers[t] = (struct Transfer){1, requestor, property, type, f->data, f->size, 0};
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr_atom, 32, 1,
                          &f->size);
      return 1;
    }
    return 0;
  }
  return 0;
}

static void answer(const xcb_selection_request_event_t* request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify;
  memset(&notify, 0, sizeof(notify));
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = property;
  xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, (const char*)&notify);
  xcb_flush(c);
}

static void serve(const xcb_selection_request_event_t* request) {
  struct Selection* s = selection_of(request->selection);
  // An obsolete requestor names no property: the target's name stands for it.
  const xcb_atom_t property = request->property ? request->property : request->target;
  if (!s) {
    answer(request, XCB_ATOM_NONE);
    return;
  }
  if (request->target != multiple_atom) {
    const int converted = convert(s, request->requestor, request->target, property);
    answer(request, converted ? property : XCB_ATOM_NONE);
    return;
  }
  // MULTIPLE: pairs of target and property, a refused one's property set to None.
  xcb_get_property_reply_t* pairs = xcb_get_property_reply(
      c, xcb_get_property(c, 0, request->requestor, property, pair_atom, 0, 1 << 16), NULL);
  if (!pairs || pairs->format != 32) {
    free(pairs);
    answer(request, XCB_ATOM_NONE);
    return;
  }
  xcb_atom_t* list = xcb_get_property_value(pairs);
  const uint32_t n = (uint32_t)xcb_get_property_value_length(pairs) / 4;
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    if (!convert(s, request->requestor, list[i], list[i + 1])) list[i + 1] = XCB_ATOM_NONE;
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, pair_atom, 32, n,
                      list);
  free(pairs);
  answer(request, property);
}

static void next_piece(const xcb_property_notify_event_t* event) {
  if (event->state != XCB_PROPERTY_DELETE) return;
  for (int t = 0; t < kTransfers; ++t) {
    struct Transfer* x = &transfers[t];
    if (!x->active || x->requestor != event->window || x->property != event->atom) continue;
    uint32_t n = x->size - x->sent;
    if (n > piece) n = piece;
    // The last, empty piece ends the transfer.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->requestor, x->property, x->type, 8, n,
                        x->data + x->sent);
    xcb_flush(c);
    if (n == 0) x->active = 0;
    x->sent += n;
  }
}

int keeping_over(const struct Selection* held, int held_clipboard) {
  return held_clipboard ? !held[0].held : !held[0].held && !held[1].held;
}

// Its manual page says the same, and a test holds the two together.
static const char kHelp[] =
    "usage: talvo-quorl-clipboard [--wayland]\n"
    "\n"
    "Keeps what Talvo Quorl held on the clipboard for you after it quits, until another\n"
    "application takes the clipboard or the session ends. Talvo Quorl starts it at its quit and\n"
    "writes the content to its standard input; it is not started by hand.\n"
    "\n"
    "Options:\n"
    "  --wayland  hold the selections through the compositor's data-control protocol\n"
    "  --help     print this text and exit\n"
    "\n"
    "Exit status:\n"
    "  0  another application took the clipboard, a clipboard manager saved it, or the session\n"
    "     ended\n"
    "  1  the content or the display could not be had\n";

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    fputs(kHelp, stdout);
    return 0;
  }
  // Nothing of the program's stays open here but the pipes it gave, nor its folder.
  close_range(3, ~0U, 0);
  if (chdir("/") != 0) return 1;
  size_t size = 0;
  char* content = read_all(&size);
  if (!content || !parse(content, content + size)) return 1;
  if (argc > 1 && strcmp(argv[1], "--wayland") == 0) return keep_on_wayland(selections);
  c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) return 1;
  for (int i = 0; i < kSelections; ++i) {
    selections[i].atom = named(selections[i].name);
    for (size_t f = 0; f < selections[i].count; ++f) {
      struct Format* format = &selections[i].formats[f];
      format->target = intern(format->name, format->name_size);
    }
  }
  targets_atom = named("TARGETS");
  timestamp_atom = named("TIMESTAMP");
  multiple_atom = named("MULTIPLE");
  incr_atom = named("INCR");
  atom_atom = named("ATOM");
  integer_atom = named("INTEGER");
  pair_atom = named("ATOM_PAIR");
  utf8_atom = named("UTF8_STRING");
  text_atom = named("TEXT");
  manager_atom = named("CLIPBOARD_MANAGER");
  save_atom = named("SAVE_TARGETS");
  saved_atom = named("_TALVO_QUORL_SAVED");

  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  piece = xcb_get_maximum_request_length(c) * 4 - 1024;
  if (piece > 256 * 1024) piece = 256 * 1024;
  window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  since = server_time();
  for (int i = 0; i < kSelections; ++i) {
    struct Selection* s = &selections[i];
    if (s->count == 0) continue;
    xcb_set_selection_owner(c, window, s->atom, since);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, s->atom), NULL);
    s->held = owner && owner->owner == window;
    free(owner);
  }
  const int held_clipboard = selections[0].held;
  if (keeping_over(selections, held_clipboard)) return 1;
  if (!say_ready()) return 1;

  // The desktop's clipboard manager, where one runs, saves the clipboard and keeps it from then on.
  long long saving_until = 0;
  if (selections[0].held) {
    xcb_get_selection_owner_reply_t* manager =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager_atom), NULL);
    if (manager && manager->owner != XCB_WINDOW_NONE) {
      xcb_delete_property(c, window, saved_atom);
      xcb_convert_selection(c, window, manager_atom, save_atom, saved_atom, since);
      saving_until = now_ms() + 5000;
    }
    free(manager);
  }
  xcb_flush(c);

  for (;;) {
    struct pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) return 0;
      const long long left = saving_until ? saving_until - now_ms() : -1;
      // A manager that does not answer in time leaves the clipboard to the keeper.
      if (saving_until && left <= 0) saving_until = 0;
      (void)poll(&fd, 1, saving_until ? (int)left : -1);
      continue;
    }
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        serve((xcb_selection_request_event_t*)event);
        break;
      case XCB_PROPERTY_NOTIFY:
        next_piece((xcb_property_notify_event_t*)event);
        break;
      case XCB_SELECTION_CLEAR: {
        const xcb_selection_clear_event_t* clear = (xcb_selection_clear_event_t*)event;
        for (int i = 0; i < kSelections; ++i) {
          if (selections[i].atom == clear->selection) selections[i].held = 0;
        }
        if (keeping_over(selections, held_clipboard)) return 0;
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        const xcb_selection_notify_event_t* notify = (xcb_selection_notify_event_t*)event;
        if (notify->selection == manager_atom && saving_until) {
          saving_until = 0;
          // Saved: the manager takes the clipboard over as the keeper ends.
          if (notify->property != XCB_ATOM_NONE) return 0;
        }
        break;
      }
      default:
        break;
    }
    free(event);
  }
}
