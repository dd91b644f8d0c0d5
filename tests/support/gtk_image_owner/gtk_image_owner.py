#!/usr/bin/python3
# A GTK 3 program that has copied a 2560x1440 image, as a user copies a screenshot: the clipboard
# is GTK's, which offers the image in every type gdk-pixbuf writes (PNG, JPEG, three names of
# BMP at 11 MB each, TIFF, ...; 35 MB in all) and encodes it anew at each request.
#
# gtk_image_owner.py OUT: OUT.ready appears once the clipboard is the program's.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

out = sys.argv[1]
width, height = 2560, 1440
# Bands of colour with a stripe every fourth row: PNG stays small, the other types do not.
flat = bytes([40, 80, 120]) * width
stripe = bytes((x * 7) & 0xFF for x in range(width * 3))
pixels = b"".join(stripe if y % 4 == 0 else flat for y in range(height))
image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB, False, 8, width, height,
                                        width * 3)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_image(image)


def ready():
    with open(out + ".ready", "w"):
        pass
    return False


GLib.idle_add(ready)
Gtk.main()
