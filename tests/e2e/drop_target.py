#!/usr/bin/python3
"""A GTK window that accepts file drops (XDND, text/uri-list), like a host's arrangement view.

usage: drop_target.py <x> <y> <width> <height> <output-file>
Prints "drop-target-ready" once the window is mapped; every drop appends its URIs, one per line, to the
output file. Runs until killed.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])
output = sys.argv[5]

window = Gtk.Window(title="quilo-drop-target")
window.set_default_size(width, height)
window.move(x, y)
area = Gtk.Label(label="drop here")
window.add(area)

area.drag_dest_set(Gtk.DestDefaults.ALL, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)


def on_received(widget, context, dx, dy, data, info, time):
    uris = data.get_uris() or []
    with open(output, "a", encoding="utf-8") as f:
        for uri in uris:
            f.write(uri + "\n")


area.connect("drag-data-received", on_received)


def on_mapped(*_):
    print("drop-target-ready", flush=True)


window.connect("map-event", on_mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
