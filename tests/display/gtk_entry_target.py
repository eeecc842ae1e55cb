#!/usr/bin/python3
# A GTK 3 application of the desktop for the real desktop's tests: one window with a text entry
# that writes everything it holds to the file named on its command line, on every change, and
# prints "ready" once its window is shown. A second argument names the program (its Wayland
# app_id and its name on the accessibility bus).
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

path = sys.argv[1]
if len(sys.argv) > 2:
    GLib.set_prgname(sys.argv[2])


def keep(entry):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(entry.get_text())
    import os

    os.replace(path + ".part", path)


window = Gtk.Window(title="GTK Target")
entry = Gtk.Entry()
entry.connect("changed", keep)
window.add(entry)
window.set_default_size(480, 60)
window.connect("destroy", Gtk.main_quit)
window.show_all()
keep(entry)


def ready():
    print("ready", flush=True)
    return False


GLib.idle_add(ready)
Gtk.main()
