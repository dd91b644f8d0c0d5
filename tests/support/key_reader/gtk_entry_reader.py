#!/usr/bin/python3
# A GTK 3 entry with the keyboard focus, as a user types into one: its whole text written to a
# file at each change. With a delay, the program's main loop is busy that long every two seconds,
# as a slow program's is: the events that come meanwhile are read up to that late. Every focus
# change its window sees once it has the focus is written down, as GTK tells it ("out", "in"),
# since a program closes its popups and lists when the keyboard leaves it. With completions, the
# entry offers them as a user types (GtkEntryCompletion), and each time their popup shows or hides
# is written down.
#
# gtk_entry_reader.py OUT [LATE_MS [COMPLETION...]]: OUT.ready appears once the entry has the
# focus; the focus changes are the lines of OUT.focus, and the popup's, "shown" or "hidden", those
# of OUT.popup.
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

out = sys.argv[1]
late = int(sys.argv[2]) / 1000 if len(sys.argv) > 2 else 0
completions = sys.argv[3:]


def write(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".part", path)


window = Gtk.Window(title="entry reader")
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda e: write(out, e.get_text()))
focus_changes = []


def focus_changed(name):
    def told(*_):
        if os.path.exists(out + ".ready"):
            focus_changes.append(name)
            write(out + ".focus", "".join(line + "\n" for line in focus_changes))
        elif name == "in":
            write(out + ".ready", "")
        return False
    return told


window.connect("focus-in-event", focus_changed("in"))
window.connect("focus-out-event", focus_changed("out"))
window.connect("map-event", lambda *_: window.get_window().focus(0) or False)

if completions:
    rows = Gtk.ListStore(str)
    for row in completions:
        rows.append([row])
    completion = Gtk.EntryCompletion(model=rows, minimum_key_length=1)
    completion.set_text_column(0)
    entry.set_completion(completion)
    popup_changes = []
    watched = []

    def popup_changed(name):
        def told(*_):
            popup_changes.append(name)
            write(out + ".popup", "".join(line + "\n" for line in popup_changes))
            return False
        return told

    # The completion makes its popup window when it first shows it: each is watched once found,
    # from its first showing on.
    def find_popups():
        for w in Gtk.Window.list_toplevels():
            if w.get_window_type() == Gtk.WindowType.POPUP and w not in watched:
                watched.append(w)
                w.connect("map", popup_changed("shown"))
                w.connect("unmap", popup_changed("hidden"))
                if w.get_mapped():
                    popup_changed("shown")()
        return True
    GLib.timeout_add(10, find_popups)

window.show_all()
entry.grab_focus()
if late > 0:
    def busy():
        time.sleep(late)
        return True
    GLib.timeout_add(2000, busy)
Gtk.main()
