#!/usr/bin/python3
# What a terminal program reads from its pty, run inside a terminal (xterm -e): the terminal in
# raw mode, so that every byte the terminal sends for a key (a control character too) is read as
# it came, appended to a file. The terminal's window takes the keyboard focus first.
#
# pty_reader.py OUT: OUT.ready appears once the window has the focus.
import os
import sys
import time
import tty

from Xlib import X, display

out = sys.argv[1]
tty.setraw(0)
screen = display.Display()
window = screen.create_resource_object("window", int(os.environ["WINDOWID"]))
# The window may not be viewable yet when the terminal starts its program.
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    try:
        window.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        screen.sync()
        if screen.get_input_focus().focus.id == window.id:
            break
    except Exception:
        pass
    time.sleep(0.05)
screen.close()
open(out + ".ready", "w").close()
with open(out, "ab", buffering=0) as f:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        f.write(data)
