#!/usr/bin/python3
"""A GTK 3 window that records the keys it receives, like a GTK host's window.

usage: gtk_key_target.py <output-file>
Writes "ready <window id>" once the window is mapped and "key <key name>" for every key press,
one line each. Runs until killed.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

output = sys.argv[1]


def record(line):
    with open(output, "a", encoding="utf-8") as f:
        f.write(line + "\n")


window = Gtk.Window(title="quilo-gtk-host")
window.set_default_size(400, 300)
window.move(0, 0)
window.connect("key-press-event", lambda w, e: record("key " + Gdk.keyval_name(e.keyval)) or True)
window.connect("map-event", lambda *_: record("ready %d" % window.get_window().get_xid()))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
