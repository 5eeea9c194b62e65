#!/usr/bin/env python3
"""Finds the horizontal bands of one colour in a screenshot.

Usage: find_band.py IMAGE R,G,B [MIN_WIDTH]
Prints one line per band: its top row, its height and the first and last
column of its widest row. A band is a run of consecutive rows each holding at
least MIN_WIDTH (default 200) pixels of exactly that colour in one stretch,
so that a flat splitter sash is told from text and frames.
"""
import subprocess
import sys


def main():
    image, colour = sys.argv[1], bytes(int(c) for c in sys.argv[2].split(","))
    min_width = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    size = subprocess.run(["identify", "-format", "%w %h", image], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    pixels = subprocess.run(["convert", image, "-depth", "8", "rgb:-"], check=True,
                            capture_output=True).stdout
    rows = []
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        best, start, run_start = (0, 0, 0), None, 0
        for x in range(width + 1):
            inside = x < width and row[x * 3:x * 3 + 3] == colour
            if inside and start is None:
                start = x
            elif not inside and start is not None:
                if x - start > best[0]:
                    best = (x - start, start, x - 1)
                start = None
        rows.append(best if best[0] >= min_width else None)
    y = 0
    while y < height:
        if rows[y] is None:
            y += 1
            continue
        top, widest = y, rows[y]
        while y < height and rows[y] is not None:
            widest = max(widest, rows[y])
            y += 1
        print(top, y - top, widest[1], widest[2])


if __name__ == "__main__":
    main()
