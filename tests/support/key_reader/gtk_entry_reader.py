#!/usr/bin/python3
# A GTK 3 entry with the keyboard focus, as a user types into one: its whole text written to a
# file at each change. With a delay, the program's main loop is busy that long every two seconds,
# as a slow program's is: the events that come meanwhile are read up to that late.
#
# gtk_entry_reader.py OUT [LATE_MS]: OUT.ready appears once the entry has the focus.
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

out = sys.argv[1]
late = int(sys.argv[2]) / 1000 if len(sys.argv) > 2 else 0


def write(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".part", path)


window = Gtk.Window(title="entry reader")
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda e: write(out, e.get_text()))


def focused(*_):
    if not os.path.exists(out + ".ready"):
        write(out + ".ready", "")
    return False


window.connect("focus-in-event", focused)
window.connect("map-event", lambda *_: window.get_window().focus(0) or False)
window.show_all()
entry.grab_focus()
if late > 0:
    def busy():
        time.sleep(late)
        return True
    GLib.timeout_add(2000, busy)
Gtk.main()
