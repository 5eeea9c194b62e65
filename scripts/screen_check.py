#!/usr/bin/env python3
"""What the Windows GUI check reads off the virtual display.

screen_check.py band IMAGE R,G,B [MIN_WIDTH]
  Prints one line per horizontal band of exactly that colour in a screenshot:
  its top row, its height and the first and last column of its widest row. A
  band is a run of consecutive rows each holding at least MIN_WIDTH (default
  200) pixels of the colour in one stretch, so that a flat splitter sash is
  told from text and frames.

screen_check.py dividers IMAGE R,G,B MIN_HEIGHT MAX_HEIGHT
  Prints the columns of the vertical lines of exactly that colour that are
  between MIN_HEIGHT and MAX_HEIGHT pixels high and share the top row of the
  most such lines, left to right, on one line: the dividers of a list's
  column header (a line two pixels wide counts once, at its left).

screen_check.py icon WINDOW ICO
  Exits 0 when the X window has an icon (_NET_WM_ICON, as Wine sets it from
  the program's window icon) and each of its images is, pixel for pixel, the
  image of the same size in the icon file ICO; otherwise says what it found
  and exits 1.
"""
import subprocess
import sys


def run(*command, text=False):
    return subprocess.run(command, check=True, capture_output=True, text=text).stdout


def rgb(image):
    """The width, height and RGB bytes of an image."""
    size = run("identify", "-format", "%w %h", image, text=True).split()
    return int(size[0]), int(size[1]), run("convert", image, "-depth", "8", "rgb:-")


def bands(image, colour, min_width):
    colour = bytes(int(c) for c in colour.split(","))
    width, height, pixels = rgb(image)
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
    return 0


def dividers(image, colour, min_height, max_height):
    colour = bytes(int(c) for c in colour.split(","))
    width, height, pixels = rgb(image)
    by_top = {}
    for x in range(width):
        y = 0
        while y < height:
            if pixels[(y * width + x) * 3:(y * width + x) * 3 + 3] != colour:
                y += 1
                continue
            top = y
            while y < height and pixels[(y * width + x) * 3:(y * width + x) * 3 + 3] == colour:
                y += 1
            if min_height <= y - top <= max_height:
                by_top.setdefault(top, []).append(x)
    if not by_top:
        return 0
    columns = max(by_top.values(), key=len)
    print(" ".join(str(x) for i, x in enumerate(columns) if i == 0 or columns[i - 1] != x - 1))
    return 0


def ico_image(ico, width, height):
    """The ARGB pixels of the image of this size in an icon file, or None."""
    sizes = run("identify", "-format", "%w %h\n", ico, text=True).split("\n")
    for index, size in enumerate(sizes):
        if size == f"{width} {height}":
            rgba = run("convert", f"{ico}[{index}]", "-depth", "8", "rgba:-")
            return [rgba[k + 3] << 24 | rgba[k] << 16 | rgba[k + 1] << 8 | rgba[k + 2]
                    for k in range(0, len(rgba), 4)]
    return None


def icon(window, ico):
    listing = run("xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON",
                  text=True)
    if "=" not in listing:
        print("the window has no icon")
        return 1
    values = [int(v) for v in listing.split("=", 1)[1].replace("\n", "").split(",")]
    # The property is a list of width, height, then width x height ARGB pixels.
    images, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        images[(width, height)] = values[at + 2:at + 2 + width * height]
        at += 2 + width * height
    if not images:
        print("the window has no icon")
        return 1
    for (width, height), pixels in sorted(images.items()):
        if pixels != ico_image(ico, width, height):
            print(f"the window's {width} x {height} icon is not the one of {ico}")
            return 1
    return 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "band":
        return bands(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 200)
    if len(sys.argv) == 6 and sys.argv[1] == "dividers":
        return dividers(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    if len(sys.argv) == 4 and sys.argv[1] == "icon":
        return icon(sys.argv[2], sys.argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
