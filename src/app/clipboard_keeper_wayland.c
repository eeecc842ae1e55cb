// The keeper's road on a Wayland compositor: data-control (zwlr_data_control_v1) sets the
// selections without a surface or the focus, and its sources answer every client's read.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "clipboard_keeper.h"
#include "wlr-data-control-unstable-v1-client.h"

static struct wl_seat* seat;
static struct zwlr_data_control_manager_v1* manager;
static int finished;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  if (!seat && strcmp(interface, wl_seat_interface.name) == 0) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (!manager && strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    // Version 2 carries the primary selection.
    manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface,
                               version < 2 ? version : 2);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener kRegistry = {global, global_remove};

// A reader's request for one type: its bytes into the pipe, which is closed.
static void send(void* data, struct zwlr_data_control_source_v1* source, const char* mime,
                 int32_t fd) {
  (void)source;
  const struct Selection* s = data;
  for (size_t i = 0; i < s->count; ++i) {
    const struct Format* f = &s->formats[i];
    if (f->name_size != strlen(mime) || memcmp(f->name, mime, f->name_size) != 0) continue;
    // Blocking: the reader takes what it asked for.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    uint32_t done = 0;
    while (done < f->size) {
      const ssize_t n = write(fd, f->data + done, f->size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += (uint32_t)n;
    }
    break;
  }
  close(fd);
}

// Another client set the selection: this one is no longer the keeper's.
static void cancelled(void* data, struct zwlr_data_control_source_v1* source) {
  struct Selection* s = data;
  s->held = 0;
  zwlr_data_control_source_v1_destroy(source);
}

static const struct zwlr_data_control_source_v1_listener kSource = {send, cancelled};

// The device tells of every selection, the keeper's own among them: their offers are not read.
static void data_offer(void* data, struct zwlr_data_control_device_v1* device,
                       struct zwlr_data_control_offer_v1* offer) {
  (void)data;
  (void)device;
  (void)offer;
}

static void selection(void* data, struct zwlr_data_control_device_v1* device,
                      struct zwlr_data_control_offer_v1* offer) {
  (void)data;
  (void)device;
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}

static void device_finished(void* data, struct zwlr_data_control_device_v1* device) {
  (void)data;
  (void)device;
  finished = 1;
}

static const struct zwlr_data_control_device_v1_listener kDevice = {data_offer, selection,
                                                                    device_finished, selection};

int keep_on_wayland(struct Selection* selections) {
  // A reader that went away must not end the keeper.
  signal(SIGPIPE, SIG_IGN);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) return 1;
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, NULL);
  if (wl_display_roundtrip(display) < 0 || !seat || !manager) return 1;
  struct zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_device_v1_add_listener(device, &kDevice, NULL);
  const int primary = zwlr_data_control_manager_v1_get_version(manager) >= 2;
  for (int i = 0; i < kSelections; ++i) {
    struct Selection* s = &selections[i];
    if (s->count == 0 || (i == 1 && !primary)) continue;
    struct zwlr_data_control_source_v1* source =
        zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &kSource, s);
    for (size_t f = 0; f < s->count; ++f) {
      char mime[1024];
      if (s->formats[f].name_size >= sizeof(mime)) continue;
      memcpy(mime, s->formats[f].name, s->formats[f].name_size);
      mime[s->formats[f].name_size] = 0;
      zwlr_data_control_source_v1_offer(source, mime);
    }
    if (i == 0) {
      zwlr_data_control_device_v1_set_selection(device, source);
    } else {
      zwlr_data_control_device_v1_set_primary_selection(device, source);
    }
    s->held = 1;
  }
  const int held_clipboard = selections[0].held;
  if (wl_display_roundtrip(display) < 0) return 1;
  if (!say_ready()) return 1;
  while (!finished && !keeping_over(selections, held_clipboard)) {
    if (wl_display_dispatch(display) < 0) return 0;
  }
  wl_display_disconnect(display);
  return 0;
}
