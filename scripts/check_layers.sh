#!/usr/bin/env bash
# Checks every #include of the tree against the layer tables of the READMEs:
# the Layout table of README.md orders the top-level folders, and a folder
# whose own README.md has a table of the same kind (engine/, codec/) orders
# its sub-folders. A file may include its own folder and folders on a lower
# layer of the table that holds both; never one on its own layer or above.
# Each include that breaks this is named with its file, line and the table
# it breaks, and the check fails. Needs no build; run by ./test.sh first.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT: the tree to check, this one
# by default; scripts/check_layers_test.sh runs it on scratch trees.)
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
[ -d "$root" ] || { echo "layers: no such folder: $root" >&2; exit 2; }

exec python3 - "$root" <<'PY'
import os
import re
import subprocess
import sys

root = os.path.abspath(sys.argv[1])
SOURCE = re.compile(r"\.(h|hh|hpp|c|cc|cpp|cxx|inc)(\.in)?$")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
CELL_PATH = re.compile(r"^`([^`]+/)`$")
problems = []


class Row:
    def __init__(self, table, layer, parts):
        self.table = table
        self.layer = layer
        self.parts = parts  # path components; "<name>" stands for any one folder


class Table:
    """The layer table of one README: its folder (the scope) and its rows."""

    def __init__(self, scope, readme):
        self.scope = scope  # components of the folder the table orders; [] for the top
        self.readme = readme
        self.rows = []


def read_table(scope):
    """The first table of <scope>/README.md with a layer and a folder column,
    or None when there is no such table."""
    readme = "/".join(scope + ["README.md"])
    path = os.path.join(root, readme)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    table = None
    columns = None
    for number, text in enumerate(lines, 1):
        stripped = text.strip()
        if not stripped.startswith("|"):
            if table is not None:
                break
            continue
        cells = [c.strip() for c in stripped.strip("|").split("|")]
        if table is None:
            names = [c.lower() for c in cells]
            folder = next((n for n in ("folder", "sub-folder") if n in names), None)
            if "layer" in names and folder:
                table = Table(scope, readme)
                columns = (names.index("layer"), names.index(folder))
            continue
        if set(stripped) <= set("|-: "):
            continue  # the line under the header
        layer_cell, folder_cell = cells[columns[0]], cells[columns[1]]
        match = CELL_PATH.match(folder_cell)
        if not layer_cell.isdigit() or not match:
            problems.append(f"{readme}:{number}: a row of the layer table needs a layer number "
                            f"and one folder in backticks ending in /, not {layer_cell!r}, "
                            f"{folder_cell!r}")
            continue
        parts = match.group(1).rstrip("/").split("/")
        if parts[:len(scope)] != scope:
            problems.append(f"{readme}:{number}: {match.group(1)} is not inside "
                            f"{'/'.join(scope)}/, the folder this table orders")
            continue
        if any(row.parts == parts for row in table.rows):
            problems.append(f"{readme}:{number}: {match.group(1)} has a row already")
            continue
        table.rows.append(Row(table, int(layer_cell), parts))
    return table


tables = {}


def table_of(scope):
    key = tuple(scope)
    if key not in tables:
        tables[key] = read_table(list(scope))
    return tables[key]


def row_for(table, parts):
    """The row of `table` that holds the file `parts` (components, name last)
    and the folder it stands for there, or (None, None). A row naming the
    table's own folder holds only the files directly in it; the longest
    match wins, and a named folder wins over a <name> one."""
    best = None
    for row in table.rows:
        n = len(row.parts)
        if n >= len(parts):
            continue
        if row.parts == table.scope and len(parts) != n + 1:
            continue
        if all(p == q or (p.startswith("<") and p.endswith(">"))
               for p, q in zip(row.parts, parts)):
            key = (n, -sum(p.startswith("<") for p in row.parts))
            if best is None or key > best[0]:
                best = (key, row)
    if best is None:
        return None, None
    row = best[1]
    return row, parts[:len(row.parts)]


def place(path):
    """The rows that hold `path`, from the top table down, or an error text."""
    parts = path.split("/")
    chain = []
    table = table_of([])
    while table is not None:
        row, folder = row_for(table, parts)
        if row is None:
            where = "/".join(parts[:len(table.scope) + 1])
            if len(parts) > len(table.scope) + 1:
                where += "/"
            return None, f"{where} is in no row of the layer table in {table.readme}"
        chain.append((row, folder))
        if folder == table.scope:
            break  # the files directly in the folder the table orders
        table = table_of(folder)
    return chain, None


def name(folder):
    return "/".join(folder) + "/"


def broken_rule(source_chain, target_chain):
    """None when a file placed at `source_chain` may include one at
    `target_chain`, else the rule it breaks."""
    for (srow, sfolder), (trow, tfolder) in zip(source_chain, target_chain):
        if sfolder == tfolder:
            continue
        readme = srow.table.readme
        if trow.layer == srow.layer:
            return (f"{name(sfolder)} and {name(tfolder)} are side by side on layer "
                    f"{srow.layer} of the table in {readme}, and neither includes the other")
        if trow.layer > srow.layer:
            return (f"{name(sfolder)} (layer {srow.layer} of the table in {readme}) may not "
                    f"include {name(tfolder)} (layer {trow.layer}): only lower layers")
        return None
    return None


def resolve(source, target, quoted):
    """The tree path `target` names as the compiler finds it (beside the
    including file, then from the top of the tree, then from tests/, which
    the test programs and the benchmarks have on their include path), or
    None when it names no file of the tree."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(source), target))
    candidates.append(target)
    if source.split("/")[0] in ("tests", "benchmarks"):
        candidates.append(os.path.join("tests", target))
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def tree_files():
    """The C++ files of the tree: what git tracks or would add, when `root` is
    the top of a work tree; otherwise every file outside hidden and build
    folders."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        top = ""
    if top and os.path.realpath(top) == os.path.realpath(root):
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"],
                                capture_output=True, text=True, check=True).stdout
        files = [f for f in listed.split("\0") if f]
    else:
        files = []
        for here, dirs, names in os.walk(root):
            rel = os.path.relpath(here, root)
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                             not (rel == "." and d.startswith("build")))
            files += [os.path.normpath(os.path.join(rel, n)) for n in names]
    return sorted(f for f in set(files)
                  if SOURCE.search(f) and os.path.isfile(os.path.join(root, f)))


if table_of([]) is None:
    print("layers: README.md has no layer table (columns layer and folder)")
    sys.exit(1)

checked = 0
files = tree_files()
for source in files:
    source_chain, error = place(source)
    if error:
        problems.append(f"{source}: {error}")
        continue
    with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for number, text in enumerate(lines, 1):
        match = INCLUDE.match(text)
        if not match:
            continue
        quoted, target = match.group(1) == '"', match.group(2)
        spelled = f'#include "{target}"' if quoted else f"#include <{target}>"
        path = resolve(source, target, quoted)
        if path is None:
            if not quoted:
                continue  # a system or toolkit header
            # A header the build makes from a template of the tree
            # (console/version.h from console/version.h.in) is named from the top.
            path = os.path.normpath(target)
            if path.startswith("..") or not os.path.isfile(os.path.join(root, path + ".in")):
                problems.append(f"{source}:{number}: {spelled}: names no file of the tree")
                continue
        checked += 1
        target_chain, error = place(path)
        if error:
            problems.append(f"{source}:{number}: {spelled}: {error}")
            continue
        rule = broken_rule(source_chain, target_chain)
        if rule:
            problems.append(f"{source}:{number}: {spelled}: {rule}")

for problem in problems:
    print(problem)
if problems:
    print(f"layers: {len(problems)} problem(s); the layer tables of the READMEs are the rule")
    sys.exit(1)
print(f"layers: {checked} includes in {len(files)} files follow the layer tables")
PY
