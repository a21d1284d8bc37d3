#!/usr/bin/python3
"""Draws the status item's five 16x16 icons as PNG files, named by resource id.

Uses the drawing helpers of the program's own icon script, so both sets
share their look. Run it again after changing a shape and commit the PNGs.
"""
import os
import runpy
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ui = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "..", "..", "ui", "res", "make_icons.py")))


def presence(fill, edge, mark=None):
    c = ui.Canvas(16, 16)
    c.disc(0, 8, 8, 6.5, fill, edge)
    if mark == "clock":
        c.line(8, 4, 8, 8.5, ui.WHITE, 1.5)
        c.line(8, 8.5, 11, 10, ui.WHITE, 1.5)
    elif mark == "bar":
        c.rect(4, 7, 12, 9, ui.WHITE)
    elif mark == "tick":
        c.line(5, 8, 7, 10.5, ui.WHITE, 1.5)
        c.line(7, 10.5, 11, 5.5, ui.WHITE, 1.5)
    return c


def program():
    c = ui.Canvas(16, 16)
    ui.bubble(c, 0, ui.WHITE, ui.BLUE_D, ui.ORANGE)
    return c


def main():
    icons = {
        26007: presence(ui.GREEN, ui.GREEN_D, "tick"),
        26008: presence(ui.AMBER, ui.AMBER_D, "clock"),
        26009: presence(ui.GREY, ui.GREY_D),
        26010: presence(ui.RED, ui.RED_D, "bar"),
        26011: program(),
    }
    for number, canvas in icons.items():
        ui.png(os.path.join(HERE, "%d.png" % number), canvas.w, canvas.h, canvas.p)


if __name__ == "__main__":
    main()
