#!/usr/bin/python3
# A GTK 3 application of the desktop for the benchmarks on the real desktop (bench/): one window,
# shown with the focus, that reports to the file named first, as JSON replaced whole, and prints
# "ready" once it holds the focus. Moments are CLOCK_MONOTONIC in nanoseconds, the clock a
# benchmark's std::chrono::steady_clock reads, so a benchmark can set them against its own.
#
#   bench_target.py FILE entry     one text entry; on every change its text, its character count
#                                  and the moment of the change
#   bench_target.py FILE labels N  N labels in a grid (a window with many text elements, as a
#                                  chat or a document shows them) above a focused entry holding
#                                  one line of text
#   bench_target.py FILE sink      no field: a paste key (Ctrl+V) reads the clipboard's text as
#                                  an application does and keeps only its character count, so a
#                                  very large paste costs the target no layout; the count of
#                                  pastes, the last one's characters and the moment it was read
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

out, mode = sys.argv[1], sys.argv[2]


def report(data):
    with open(out + ".new", "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)
    os.replace(out + ".new", out)


window = Gtk.Window(title="Bench Target")
window.connect("destroy", Gtk.main_quit)
focus = None

if mode == "entry":
    window.set_default_size(640, 60)
    entry = Gtk.Entry()
    window.add(entry)
    focus = entry

    def changed(*_):
        text = entry.get_text()
        report({"text": text, "chars": len(text), "at_ns": time.monotonic_ns()})

    entry.connect("notify::text", changed)
elif mode == "labels":
    count = int(sys.argv[3])
    window.set_default_size(1200, 800)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    grid = Gtk.Grid(column_spacing=8, row_spacing=2)
    columns = 10
    for i in range(count):
        grid.attach(Gtk.Label(label=f"Item {i}: figure {i * 37 % 1000}"), i % columns,
                    i // columns, 1, 1)
    box.add(grid)
    entry = Gtk.Entry()
    entry.set_text("Notes on the figures above for the Zürich office")
    box.add(entry)
    window.add(box)
    focus = entry
elif mode == "sink":
    window.set_default_size(480, 120)
    window.add(Gtk.Label(label="Paste here"))
    pastes = 0
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def received(_, text):
        global pastes
        pastes += 1
        report({"pastes": pastes, "chars": len(text) if text else 0,
                "at_ns": time.monotonic_ns()})

    def key(_, event):
        if event.state & Gdk.ModifierType.CONTROL_MASK and event.keyval in (Gdk.KEY_v, Gdk.KEY_V):
            clipboard.request_text(received)
            return True
        return False

    window.connect("key-press-event", key)
    report({"pastes": 0, "chars": 0, "at_ns": time.monotonic_ns()})
else:
    sys.exit("usage: bench_target.py FILE entry|labels N|sink")

window.show_all()
window.present()


def ready():
    if focus is not None:
        focus.grab_focus_without_selecting()
        if mode == "entry":
            report({"text": "", "chars": 0, "at_ns": time.monotonic_ns()})
        else:
            focus.set_position(-1)
    print("ready", flush=True)
    return False


GLib.timeout_add(100, ready)
Gtk.main()
