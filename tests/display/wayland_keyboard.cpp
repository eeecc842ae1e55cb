/*
 * Plays a person's keyboard towards a compositor by creating a virtual keyboard as a separate
 * Wayland client. Opening connects, collects the seat and the keyboard manager from the registry,
 * compiles the layout with xkbcommon and hands the resulting keymap over in a memory file. After
 * that, every press or release sends the key and then the modifiers worked out from a local xkb
 * state, which therefore has to see the same keys as the compositor.
 */
#include "wayland_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client.h"

namespace tq::test {

// Filled step by step while opening, so a null member means that step was not reached; the
// destructor relies on this after an early return.
struct PersonKeyboard::Impl {
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

namespace {

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* impl = static_cast<PersonKeyboard::Impl*>(data);
  // With several seats the first one announced is kept.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !impl->seat) {
    impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    impl->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {global, global_remove};

}  // namespace

std::unique_ptr<PersonKeyboard> PersonKeyboard::open(const std::filesystem::path& socket,
                                                     const std::string& layout,
                                                     std::string* error) {
  std::unique_ptr<PersonKeyboard> k(new PersonKeyboard());
  k->impl_ = std::make_unique<Impl>();
  Impl& i = *k->impl_;
  i.display = wl_display_connect(socket.c_str());
  if (!i.display) {
    *error = "no compositor at " + socket.string();
    return nullptr;
  }
  wl_registry* registry = wl_display_get_registry(i.display);
  wl_registry_add_listener(registry, &kRegistry, &i);
  // The registry callbacks run inside this roundtrip, so seat and manager can be judged only after
  // it.
  wl_display_roundtrip(i.display);
  if (!i.seat || !i.manager) {
    *error = "the compositor offers no seat or no virtual keyboard";
    return nullptr;
  }
  i.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The null fields (rules, model, variant, options) leave libxkbcommon to use its defaults.
  const xkb_rule_names names{nullptr, nullptr, layout.c_str(), nullptr, nullptr};
  i.keymap = xkb_keymap_new_from_names(i.context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!i.keymap) {
    *error = "no keymap for the layout " + layout;
    return nullptr;
  }
  i.state = xkb_state_new(i.keymap);
  char* text = xkb_keymap_get_as_string(i.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  // The size counts the terminating NUL, which is copied into the file too.
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("person-keymap", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    *error = "no memory file for the keymap";
    return nullptr;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  std::memcpy(map, text, size);
  munmap(map, size);
  std::free(text);
  i.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(i.manager, i.seat);
  zwp_virtual_keyboard_v1_keymap(i.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(size));
  // libwayland duplicates a descriptor when it queues the request, so this one can be closed
  // before anything is flushed.
  close(fd);
  wl_display_roundtrip(i.display);
  return k;
}

PersonKeyboard::~PersonKeyboard() {
  if (!impl_) return;
  // The proxy belongs to the connection, so it must go before the disconnect.
  if (impl_->keyboard) zwp_virtual_keyboard_v1_destroy(impl_->keyboard);
  if (impl_->display) wl_display_disconnect(impl_->display);
  if (impl_->state) xkb_state_unref(impl_->state);
  if (impl_->keymap) xkb_keymap_unref(impl_->keymap);
  if (impl_->context) xkb_context_unref(impl_->context);
}

void PersonKeyboard::key(unsigned code, bool down) {
  Impl& i = *impl_;
  const auto ms =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  zwp_virtual_keyboard_v1_key(
      i.keyboard, ms, code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // XKB keycodes are the Linux codes plus 8: left Shift, 42, is 50 here, while the request above
  // takes the plain 42. The state must be updated before the modifiers are read from it, or they
  // would lag one key behind.
  xkb_state_update_key(i.state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(
      i.keyboard, xkb_state_serialize_mods(i.state, XKB_STATE_MODS_DEPRESSED),
      xkb_state_serialize_mods(i.state, XKB_STATE_MODS_LATCHED),
      xkb_state_serialize_mods(i.state, XKB_STATE_MODS_LOCKED),
      xkb_state_serialize_layout(i.state, XKB_STATE_LAYOUT_EFFECTIVE));
  wl_display_roundtrip(i.display);
}

void PersonKeyboard::press(unsigned code) { key(code, true); }
void PersonKeyboard::release(unsigned code) { key(code, false); }
void PersonKeyboard::tap(unsigned code) {
  press(code);
  release(code);
}

}  // namespace tq::test
