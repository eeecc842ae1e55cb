#!/usr/bin/env python3
# A GTK 3 application for the desktop tests: a window with a heading, a text field holding the
# text given on the command line with the caret at the given character, a line below it, and
# with "password" a password field that holds the focus instead; with "web" the window's content
# is a web document (its role and its address, the URL given after the mode) as a browser's page
# is to Accessibility; with "refuse-selection" the text field's Accessibility refuses every
# selection asked of it (as an application that will not let another select its text), and with
# "read-only" the text field takes the focus but no text; with "labels" a list of as many labels
# as the number given after the mode follows the field (a window of thousands of elements, whose
# accessible objects GTK makes only when first asked). On every change it writes the
# text field's text and selection (in characters, as GTK counts) as JSON to the file named
# first. It prints "ready" once its window is shown.
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, GLib, Gtk  # noqa: E402

out, text, caret, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
url = sys.argv[5] if len(sys.argv) > 5 else ""


class PageAccessible(Gtk.ContainerAccessible, Atk.Document):
    def do_get_document_attribute_value(self, name):
        return url if name in ("DocURL", "URI") else None


class Page(Gtk.Box):
    pass


Page.set_accessible_type(PageAccessible)


class RefusingEntryAccessible(Gtk.EntryAccessible, Atk.Text):
    def do_add_selection(self, start, end):
        return False

    def do_set_selection(self, n, start, end):
        return False


class RefusingEntry(Gtk.Entry):
    pass


RefusingEntry.set_accessible_type(RefusingEntryAccessible)

window = Gtk.Window(title="GTK Target")
window.set_default_size(480, 240)
box = (Page if mode == "web" else Gtk.Box)(orientation=Gtk.Orientation.VERTICAL, spacing=6)
if mode == "web":
    box.get_accessible().set_role(Atk.Role.DOCUMENT_WEB)
box.add(Gtk.Label(label="Quarterly figures for the Zürich office"))
entry = (RefusingEntry if mode == "refuse-selection" else Gtk.Entry)()
entry.set_text(text)
if mode == "read-only":
    entry.set_editable(False)
box.add(entry)
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2-Secret")
if mode == "password":
    box.add(secret)
box.add(Gtk.Label(label="Notes below the field"))
if mode == "labels":
    rows = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for i in range(int(url)):
        rows.add(Gtk.Label(label="Label number %d of the long list" % i))
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_vexpand(True)
    scrolled.add(rows)
    box.add(scrolled)
window.add(box)
window.connect("destroy", Gtk.main_quit)


def report(*_):
    bounds = entry.get_selection_bounds()
    start, end = bounds if bounds else (entry.get_position(), entry.get_position())
    data = {"text": entry.get_text(), "start": start, "end": end,
            "selected": entry.get_chars(start, end)}
    with open(out + ".new", "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)
    os.replace(out + ".new", out)


for signal in ("notify::text", "notify::cursor-position", "notify::selection-bound"):
    entry.connect(signal, report)


def ready():
    if mode == "password":
        secret.grab_focus()
    else:
        entry.grab_focus_without_selecting()
        entry.set_position(caret)
    report()
    print("ready", flush=True)
    return False


window.show_all()
window.present()
GLib.timeout_add(100, ready)
Gtk.main()
