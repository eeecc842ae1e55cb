#!/usr/bin/env python3
# Another client of the accessibility bus, as a screen reader or the program is one: prints the
# text of the first text element of the application whose process is the pid given, or nothing
# when no such application is on the bus.
import sys
import warnings

import gi

# Only the text goes to the output.
warnings.simplefilter("ignore")

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def first_text(node, depth=0):
    if node is None or depth > 12:
        return None
    text = node.get_text_iface()
    if text is not None:
        return text.get_text(0, text.get_character_count())
    for i in range(node.get_child_count()):
        found = first_text(node.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None


pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() == pid:
            print(first_text(app) or "")
            break
    except gi.repository.GLib.Error:
        continue
