#!/usr/bin/python3
"""Writes what the X server shows of a window (its pixels on the screen, whatever drew
them) to a PNG file: window_picture.py WINDOW-ID FILE [X,Y,W,H...]. Unlike WebDriver's
screenshots, this needs nothing of the program, so it works while the program's main
thread is busy. For each rectangle given (in the window's pixels) it writes, as one JSON
line, how many of its pixels have each colour ("#rrggbb")."""

import json
import sys
from collections import Counter

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

window_id, path, rects = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
display = Gdk.Display.get_default()
if display is None:
    sys.exit("no display")
window = GdkX11.X11Window.foreign_new_for_display(display, window_id)
if window is None:
    sys.exit(f"no window {window_id}")
# The root window's pixels over the window's place: what the screen shows there, a window
# drawn over it included.
x, y = window.get_origin()[1:]
width, height = window.get_width(), window.get_height()
picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
if picture is None:
    sys.exit("the window could not be read")
picture.savev(path, "png", [], [])

pixels = picture.get_pixels()
stride, channels = picture.get_rowstride(), picture.get_n_channels()
colours = []
for rect in rects:
    left, top, w, h = (int(v) for v in rect.split(","))
    counted = Counter()
    for row in range(max(top, 0), min(top + h, height)):
        for column in range(max(left, 0), min(left + w, width)):
            at = row * stride + column * channels
            counted["#%02x%02x%02x" % tuple(pixels[at : at + 3])] += 1
    colours.append(dict(counted))
print(json.dumps(colours))
