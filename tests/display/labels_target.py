#!/usr/bin/python3
# A GTK 3 application of the tests' own: a window of as many labels as the number given second,
# in a scrolled list above (with "before") or below (with "after") a text entry that holds the
# focus, as a log viewer or a long form is. Its accessible objects GTK makes only as they are
# first asked. On every change it writes the entry's text to the file named first; it also
# writes, to that name with ".busy" added, how long its main loop was kept from turning since it
# was ready (each stall of more than 100 ms, in milliseconds, one a line, with the time since
# ready it ended at), so a test can tell how long the program's questions kept it busy. It
# prints "ready" once the entry has the focus.
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

out, count, place = sys.argv[1], int(sys.argv[2]), sys.argv[3]

window = Gtk.Window(title="Labels Target")
window.connect("destroy", Gtk.main_quit)
window.set_default_size(800, 600)
outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
rows = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
for i in range(count):
    rows.add(Gtk.Label(label="Entry %d of the long log" % i))
scrolled = Gtk.ScrolledWindow()
scrolled.set_vexpand(True)
scrolled.add(rows)
entry = Gtk.Entry()
if place == "before":
    outer.add(scrolled)
    outer.add(entry)
else:
    outer.add(entry)
    outer.add(scrolled)
window.add(outer)


def write(*_):
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(entry.get_text())
    os.replace(out + ".new", out)


entry.connect("notify::text", write)

started = None
last = None


def tick():
    global last
    now = time.monotonic()
    stalled = now - last
    last = now
    if stalled > 0.1:
        with open(out + ".busy", "a", encoding="utf-8") as f:
            f.write("%d %d\n" % (stalled * 1000, (now - started) * 1000))
    return True


def ready():
    global started, last
    entry.grab_focus()
    write()
    started = last = time.monotonic()
    open(out + ".busy", "w").close()
    GLib.timeout_add(20, tick)
    print("ready", flush=True)
    return False


window.show_all()
window.present()
GLib.timeout_add(100, ready)
Gtk.main()
