#!/usr/bin/python3
# A GTK 3 application of the tests' own whose Accessibility answers slowly: a window of many
# labels, each in a box of its own, above a focused entry, and a main loop that stops for a
# moment on every turn, so every reply on the accessibility bus waits for it. It writes the
# entry's text to the file named first and prints "ready" once it holds the focus.
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

out, count, pause_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

window = Gtk.Window(title="Slow Target")
window.connect("destroy", Gtk.main_quit)
window.set_default_size(1000, 700)
outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=2)
grid = Gtk.Grid(column_spacing=6, row_spacing=1)
for i in range(count):
    cell = Gtk.Box()
    cell.add(Gtk.Label(label=f"Line {i}"))
    grid.attach(cell, i % 10, i // 10, 1, 1)
outer.add(grid)
entry = Gtk.Entry()
outer.add(entry)
window.add(outer)


def write(*_):
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(entry.get_text())
    os.replace(out + ".new", out)


entry.connect("notify::text", write)


def ready():
    entry.grab_focus()
    write()
    print("ready", flush=True)
    # From now on every turn of the main loop, and so every reply, waits.
    GLib.timeout_add(1, lambda: (time.sleep(pause_ms / 1000), True)[1])
    return False


window.show_all()
window.present()
GLib.timeout_add(100, ready)
Gtk.main()
