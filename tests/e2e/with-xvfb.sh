#!/bin/sh
# Runs a command on a private Xvfb display (no window manager) and stops the server afterwards.
#
# Without a window manager the X server knows none of the window-manager atoms, and JUCE's X11
# code then sets properties with atom 0 (BadAtom). Interning them first (a property set and
# interned by a short-lived client) gives the server the names a window manager would.
set -eu

display_number=$(( ($$ % 400) + 100 ))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done

Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT INT TERM

export DISPLAY=":$display_number"
for i in $(seq 1 100); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.05
done

/usr/bin/python3 - <<'PY'
import ctypes
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
for name in """WM_STATE WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE _NET_WM_PING
               _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_WM_WINDOW_TYPE
               _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_COMBO _NET_FRAME_EXTENTS
               _NET_WM_ALLOWED_ACTIONS _NET_WM_MOVERESIZE _MOTIF_WM_HINTS _WIN_HINTS
               KWM_WIN_DECORATION _KDE_NET_WM_WINDOW_TYPE_OVERRIDE""".split():
    x11.XInternAtom(display, name.encode(), 0)
x11.XCloseDisplay(display)
PY

# No session bus: the credential store is then unavailable and the tokens stay in memory,
# instead of a keyring daemon being activated that would wait for a password prompt.
unset DBUS_SESSION_BUS_ADDRESS
status=0
"$@" || status=$?
exit "$status"
