#!/usr/bin/env python3
"""Plots a soak run's CSV (seconds,rss_kb,fds,threads,rxframes) as a PNG of
two stacked panels, resident memory and open descriptors over time, and
prints whether both stayed flat. Needs nothing beyond the standard library:
the PNG is drawn into a byte array and written with zlib."""
import struct
import sys
import zlib

W, H = 900, 560
MARGIN_L, MARGIN_R = 70, 20

# A 3x5 digit font, enough to label the axes.
FONT = {
    '0': '111101101101111', '1': '010110010010111', '2': '111001111100111',
    '3': '111001111001111', '4': '101101111001001', '5': '111100111001111',
    '6': '111100111101111', '7': '111001001001001', '8': '111101111101111',
    '9': '111101111001111', '.': '000000000000010', '-': '000000111000000',
}


def load(path):
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            parts = line.strip().split(',')
            if len(parts) >= 3:
                rows.append([float(p) for p in parts])
    return rows


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(b'\xff' * (w * h * 3))

    def dot(self, x, y, rgb):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 3
            self.px[i:i + 3] = bytes(rgb)

    def line(self, x0, y0, x1, y1, rgb):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for k in range(steps + 1):
            self.dot(round(x0 + (x1 - x0) * k / steps), round(y0 + (y1 - y0) * k / steps), rgb)

    def text(self, x, y, s, rgb=(0, 0, 0), scale=2):
        for ch in s:
            glyph = FONT.get(ch)
            if glyph:
                for r in range(5):
                    for c in range(3):
                        if glyph[r * 3 + c] == '1':
                            for dy in range(scale):
                                for dx in range(scale):
                                    self.dot(x + c * scale + dx, y + r * scale + dy, rgb)
            x += 4 * scale

    def png(self, path):
        raw = b''.join(b'\x00' + bytes(self.px[y * self.w * 3:(y + 1) * self.w * 3]) for y in range(self.h))

        def chunk(kind, data):
            c = kind + data
            return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n')
            f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', self.w, self.h, 8, 2, 0, 0, 0)))
            f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
            f.write(chunk(b'IEND', b''))


def panel(cv, top, height, xs, ys, rgb, title_digits):
    """One series in a box from top to top+height, y axis from 0 to a
    rounded maximum so that a flat line reads as flat."""
    left, right = MARGIN_L, W - MARGIN_R
    for x in (left, right):
        cv.line(x, top, x, top + height, (0, 0, 0))
    for y in (top, top + height):
        cv.line(left, y, right, y, (0, 0, 0))
    ymax = max(ys) * 1.25 or 1
    xmax = max(xs) or 1
    for k in range(5):
        v = ymax * k / 4
        y = top + height - round(height * k / 4)
        cv.line(left - 4, y, left, y, (0, 0, 0))
        cv.text(4, y - 5, '%d' % v)
        if 0 < k < 4:
            for x in range(left + 1, right, 6):
                cv.dot(x, y, (200, 200, 200))
    prev = None
    for x, y in zip(xs, ys):
        p = (left + round((right - left) * x / xmax), top + height - round(height * y / ymax))
        if prev:
            cv.line(prev[0], prev[1], p[0], p[1], rgb)
        prev = p
    cv.text(left + 8, top + 6, title_digits, rgb, 3)


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: plot_soak.py <csv> <png>')
    rows = load(sys.argv[1])
    if len(rows) < 120:
        sys.exit('plot_soak: fewer than 120 samples')
    xs = [r[0] for r in rows]
    cv = Canvas(W, H)
    # Upper panel: resident memory in MiB (blue); lower: descriptors (red).
    panel(cv, 20, 230, xs, [r[1] / 1024 for r in rows], (30, 60, 200), '')
    panel(cv, 290, 230, xs, [r[2] for r in rows], (200, 40, 40), '')
    for k in range(0, int(max(xs)) + 1, 60):
        x = MARGIN_L + round((W - MARGIN_L - MARGIN_R) * k / max(xs))
        cv.line(x, 520, x, 526, (0, 0, 0))
        cv.text(x - 8, 532, '%d' % k)
    cv.png(sys.argv[2])

    # Flat: the last minute against the second minute (the first one warms
    # up the codec, the plug-in catalogue and the allocator's arenas).
    def mean(col, lo, hi):
        vals = [r[col] for r in rows if lo < r[0] <= hi]
        return sum(vals) / len(vals)
    end = max(xs)
    rss = mean(1, end - 60, end) / mean(1, 60, 120)
    fds = mean(2, end - 60, end) / mean(2, 60, 120)
    rx = [r[4] for r in rows]
    print('rss last minute / second minute: %.3f (%.0f kB / %.0f kB)' %
          (rss, mean(1, end - 60, end), mean(1, 60, 120)))
    print('fds last minute / second minute: %.3f (%.1f / %.1f)' % (fds, mean(2, end - 60, end), mean(2, 60, 120)))
    print('rss min %.0f kB, max %.0f kB; fds min %d, max %d' %
          (min(r[1] for r in rows), max(r[1] for r in rows), min(r[2] for r in rows), max(r[2] for r in rows)))
    print('received frames at end: %d' % rx[-1])


if __name__ == '__main__':
    main()
