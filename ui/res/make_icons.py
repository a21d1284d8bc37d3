#!/usr/bin/python3
"""Draws the program's small bitmaps (status strip, program icon) as PNG files.

The pictures are simple shapes so that they can be drawn here without an
image library; run it again after changing a shape and commit the PNGs.
"""
import math
import struct
import zlib


def png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(sum((list(p) for p in pixels[y * width:(y + 1) * width]), []))
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.p = [(0, 0, 0, 0)] * (width * height)

    def put(self, x, y, rgb, a=255):
        if 0 <= x < self.w and 0 <= y < self.h:
            r, g, b = rgb
            br, bg, bb, ba = self.p[y * self.w + x]
            fa = a / 255.0
            na = a + ba * (1 - fa)
            if na == 0:
                return
            mix = lambda c, d: int((c * a + d * ba * (1 - fa)) / na)
            self.p[y * self.w + x] = (mix(r, br), mix(g, bg), mix(b, bb), int(na))

    def disc(self, ox, cx, cy, radius, rgb, ring=None):
        for y in range(self.h):
            for x in range(ox, ox + 16 if self.w > 32 else self.w):
                d = math.hypot(x + 0.5 - (ox + cx), y + 0.5 - cy)
                cover = max(0.0, min(1.0, radius - d + 0.5))
                if cover > 0:
                    colour = rgb
                    if ring and d > radius - 1.5:
                        colour = ring
                    self.put(x, y, colour, int(255 * cover))

    def rect(self, x0, y0, x1, y1, rgb, a=255):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, rgb, a)

    def line(self, x0, y0, x1, y1, rgb, width=1.0):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
        for i in range(steps + 1):
            t = i / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for dy in (-0.5, 0, 0.5):
                for dx in (-0.5, 0, 0.5):
                    if math.hypot(dx, dy) <= width / 2 + 0.01:
                        self.put(int(x + dx), int(y + dy), rgb)


GREEN, GREEN_D = (60, 180, 75), (30, 110, 40)
GREY, GREY_D = (170, 170, 170), (110, 110, 110)
RED, RED_D = (220, 50, 47), (140, 25, 25)
AMBER, AMBER_D = (245, 170, 40), (170, 105, 10)
BLUE, BLUE_D = (60, 120, 210), (30, 70, 140)
WHITE = (255, 255, 255)
ORANGE = (250, 120, 20)


def bubble(c, ox, fill, edge, dot=None):
    c.rect(ox + 2, 3, ox + 14, 11, edge)
    c.rect(ox + 3, 4, ox + 13, 10, fill)
    c.line(ox + 4, 11, ox + 4, 14, edge)
    c.line(ox + 4, 14, ox + 7, 11, edge)
    if dot:
        c.disc(ox, 12.5, 3.5, 3, dot)


def phone(c, ox, rgb):
    c.line(ox + 3, 5, ox + 6, 3, rgb, 2)
    c.line(ox + 10, 3, ox + 13, 5, rgb, 2)
    c.line(ox + 4, 5, ox + 12, 5, rgb, 2)
    c.rect(ox + 5, 7, ox + 11, 13, rgb)


def close_mark(c, ox, back, fore):
    c.rect(ox + 2, 2, ox + 14, 14, back)
    c.line(ox + 5, 5, ox + 10.5, 10.5, fore, 1.5)
    c.line(ox + 10.5, 5, ox + 5, 10.5, fore, 1.5)


def room(c, ox, fill, dot=None):
    c.disc(ox, 5.5, 5.5, 3, fill)
    c.disc(ox, 10.5, 5.5, 3, fill)
    c.rect(ox + 2, 9, ox + 14, 14, fill)
    if dot:
        c.disc(ox, 12.5, 3.5, 3, dot)


def letter_badge(c, ox, rgb, edge):
    c.disc(ox, 8, 8, 6.5, rgb, edge)


def status_strip():
    count = 40
    c = Canvas(16 * count, 16)
    presence = {0: (GREEN, GREEN_D), 1: (GREY, GREY_D), 2: (RED, RED_D), 3: (AMBER, AMBER_D),
                4: (GREEN, GREEN_D), 5: (GREY, GREY_D)}
    for i in range(count):
        ox = 16 * i
        if i in presence:
            fill, edge = presence[i]
            c.disc(ox, 8, 8, 6, fill, edge)
        elif i == 6:
            bubble(c, ox, WHITE, BLUE_D)
        elif i == 7:
            bubble(c, ox, WHITE, BLUE_D, ORANGE)
        elif i == 8:
            bubble(c, ox, (230, 230, 230), GREY_D)
        elif i == 9:
            phone(c, ox, BLUE_D)
        elif i == 10:
            phone(c, ox, GREEN_D)
        elif i == 11:
            phone(c, ox, AMBER_D)
        elif i == 35:
            close_mark(c, ox, RED_D, WHITE)
        elif i == 36:
            close_mark(c, ox, GREY, WHITE)
        elif i == 37:
            room(c, ox, BLUE)
        elif i == 38:
            room(c, ox, GREY)
        elif i == 39:
            room(c, ox, BLUE, ORANGE)
        else:
            # Gateway contacts (MSN 12, Yahoo! 18, AIM 24, ICQ 29 and their
            # presence variants): a badge in the network's colour.
            network = (12, 18, 24, 29)
            base = max(n for n in network if n <= i) if i >= 12 else 12
            tint = {12: BLUE, 18: (150, 60, 170), 24: AMBER, 29: GREEN}[base]
            shade = {0: tint, 1: GREY, 2: RED, 3: AMBER_D}.get(i - base, tint)
            letter_badge(c, ox, shade, GREY_D)
    png("status.png", c.w, c.h, c.p)


def program_icon():
    c = Canvas(32, 32)
    c.disc(0, 16, 15, 13, BLUE, BLUE_D)
    c.line(8, 26, 5, 31, BLUE_D, 3)
    c.disc(0, 16, 15, 7, WHITE)
    c.disc(0, 16, 15, 4, BLUE)
    c.line(18, 17, 23, 23, WHITE, 3)
    png("quorvane.png", 32, 32, c.p)


YELLOW, YELLOW_D = (255, 214, 40), (190, 130, 0)
BLACK = (40, 30, 20)


def mouth_arc(c, ox, cy, rgb, down=False, width=1.2):
    """A smile (or, with down, a frown) across the lower face."""
    for i in range(9):
        x = ox + 4 + i
        t = (i - 4) / 4.0
        y = cy + (-1 if down else 1) * (1.6 - 1.6 * t * t)
        c.line(x, y, x + 1, y, rgb, width)


def emoticon_strip():
    """Twelve 16x16 faces in the emoticon list's order."""
    c = Canvas(16 * 12, 16)
    for i in range(12):
        ox = 16 * i
        face = RED if i == 6 else YELLOW
        c.disc(ox, 8, 8, 7.2, face, YELLOW_D if i != 6 else RED_D)
        left_eye, right_eye = (ox + 5, 5), (ox + 10, 5)
        if i == 5:  # (H): sunglasses
            c.rect(ox + 3, 5, ox + 8, 8, BLACK)
            c.rect(ox + 9, 5, ox + 14, 8, BLACK)
            c.rect(ox + 7, 5, ox + 10, 6, BLACK)
        elif i == 2:  # ;) a wink
            c.rect(*left_eye, left_eye[0] + 2, 8, BLACK)
            c.line(ox + 9, 7, ox + 12, 7, BLACK)
        else:
            c.rect(*left_eye, left_eye[0] + 2, 8, BLACK)
            c.rect(*right_eye, right_eye[0] + 2, 8, BLACK)
        if i in (0, 2, 5, 8):  # smiles
            mouth_arc(c, ox, 10.5, BLACK)
        elif i == 1:  # :D an open grin
            c.rect(ox + 4, 10, ox + 13, 11, BLACK)
            c.rect(ox + 5, 11, ox + 12, 13, BLACK)
            c.rect(ox + 6, 11, ox + 11, 12, WHITE)
        elif i == 3:  # :O
            c.disc(ox, 8.5, 11.5, 2.2, BLACK)
        elif i == 4:  # :P
            c.rect(ox + 4, 10, ox + 13, 11, BLACK)
            c.rect(ox + 7, 11, ox + 11, 14, RED)
        elif i == 6:  # :@ angry
            c.line(ox + 4, 4, ox + 7, 5, BLACK)
            c.line(ox + 9, 5, ox + 12, 4, BLACK)
            mouth_arc(c, ox, 12.5, BLACK, down=True)
        elif i == 7:  # :S a wavy mouth
            for k in range(9):
                c.put(ox + 4 + k, 11 + (1 if (k // 2) % 2 else 0), BLACK)
                c.put(ox + 4 + k, 12 + (1 if (k // 2) % 2 else 0), BLACK)
        elif i in (9, 10):  # :( and :'(
            mouth_arc(c, ox, 12.5, BLACK, down=True)
        elif i == 11:  # :|
            c.rect(ox + 4, 11, ox + 13, 12, BLACK)
        if i == 8:  # :$ blushing cheeks
            c.rect(ox + 2, 9, ox + 5, 11, RED)
            c.rect(ox + 12, 9, ox + 15, 11, RED)
        if i == 10:  # a tear
            c.rect(ox + 4, 8, ox + 6, 11, BLUE)
    png("emoticons.png", c.w, c.h, c.p)


def mark_strip():
    """Bitmap 210: 8x7 marks on white (the mask colour); image 0 is the
    folder drawn on a buddy row whose buddy has a folder of its own shared."""
    c = Canvas(8, 7)
    c.rect(0, 0, 8, 7, WHITE)
    c.rect(0, 0, 4, 2, AMBER_D)
    c.rect(0, 1, 8, 7, AMBER_D)
    c.rect(1, 2, 7, 6, YELLOW)
    png("marks.png", c.w, c.h, c.p)


if __name__ == "__main__":
    mark_strip()
    status_strip()
    program_icon()
    emoticon_strip()
