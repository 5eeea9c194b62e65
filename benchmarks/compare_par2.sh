#!/bin/sh
# Times dulo's create and verify on a 1 GiB file of random bytes in /dev/shm
# beside Debian's par2 (`par2 create -r5`, `par2 verify`) and `cat file >
# /dev/null`, all in one run (benchmarks/par2_compare_bench.cpp), and prints
# the ratios the project aims at: create and verify at least 20 times faster
# than par2's, verify at most 1.5 times a plain read of the file.
#
#   benchmarks/compare_par2.sh [build directory]   (default build/bench)
#
# Installs par2 with apt-get when it is missing and this runs as root.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/bench}
jobs=${DULO_JOBS:-4}

if ! command -v par2 > /dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y par2 > /dev/null; fi
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDULO_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$jobs" --target dulo_benchmarks > /dev/null

out="$build/par2_compare.json"
"$build/benchmarks/dulo_benchmarks" --benchmark_filter='^Par2Compare/' \
  --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json

python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[1]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if not b.get("error_occurred")}
def seconds(name):
    b = runs[name]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * scale
print()
for name in ("cat", "dulo-create", "dulo-verify", "par2-create-r5", "par2-verify"):
    if name in runs:
        b = runs[name]
        print(f"{name:16s} {seconds(name):8.2f} s   peak {b.get('peak_MiB', 0):8.1f} MiB")
def ratio(label, a, b, goal, at_least):
    if a in runs and b in runs:
        r = seconds(a) / seconds(b)
        ok = r >= goal if at_least else r <= goal
        print(f"{label:40s} {r:6.2f}  (goal {'>=' if at_least else '<='} {goal})  {'met' if ok else 'MISSED'}")
print()
ratio("par2 create -r5 / dulo create", "par2-create-r5", "dulo-create", 20, True)
ratio("par2 verify / dulo verify", "par2-verify", "dulo-verify", 20, True)
ratio("dulo verify / cat", "dulo-verify", "cat", 1.5, False)
if "dulo-create" in runs:
    b = runs["dulo-create"]
    print(f"dulo create peak {b['peak_MiB']:.0f} MiB within the thread plan's {b['plan_MiB']:.0f} MiB"
          f" ({b['threads']:.0f} threads)")
PY
