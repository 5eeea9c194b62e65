#!/bin/sh
# Times dulo's create (default threads, 1 and 15) on 1 GiB and 4 GiB files of
# random bytes in /dev/shm and its verify on the 1 GiB one, beside Debian's
# par2 (`par2 create -r5`, `par2 verify`), `cat file > /dev/null` and that
# read followed by writing a file of the container's length, all in one run
# (benchmarks/par2_compare_bench.cpp), and prints one table with the peak
# memory, busy cores and CPU time of each run and the ratios the project aims
# at: create at least 30 times faster than par2's and within 1.8 times
# reading the file and writing the container, 15 threads at least 8 times
# faster than one at most 1.5 times its CPU time, peak memory at most 1 GiB;
# verify at least 20 times faster than par2's and at most 1.5 times a plain
# read.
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
import json, os, sys
data = json.load(open(sys.argv[1]))
runs = {b["name"].split("/", 1)[1].split("/iterations")[0].split("/real_time")[0]
            .split("/manual_time")[0]: b
        for b in data["benchmarks"] if not b.get("error_occurred")}
def seconds(name):
    b = runs[name]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * scale
ctx = data.get("context", {})
print()
print(f"{ctx.get('num_cpus', '?')} CPUs, load average at the end "
      + " ".join(f"{x:.1f}" for x in os.getloadavg()))
print(f"{'run':28s} {'time':>9s} {'peak':>12s} {'threads':>8s} {'cores':>6s} {'cpu':>8s}")
for name in runs:
    b = runs[name]
    threads = f"{b['threads']:.0f}" if "threads" in b else ""
    cores = f"{b['cores']:.1f}" if "cores" in b else ""
    cpu = f"{b['cpu_s']:.2f} s" if "cpu_s" in b else ""
    print(f"{name:28s} {seconds(name):7.2f} s {b.get('peak_MiB', 0):8.1f} MiB {threads:>8s} {cores:>6s} {cpu:>8s}")
def cpu(name):
    return runs[name]["cpu_s"]
def ratio(label, a, b, goal, at_least):
    if a in runs and b in runs:
        r = seconds(a) / seconds(b)
        ok = r >= goal if at_least else r <= goal
        print(f"{label:44s} {r:6.2f}  (goal {'>=' if at_least else '<='} {goal})  {'met' if ok else 'MISSED'}")
print()
for size in ("1GiB", "4GiB"):
    ratio(f"par2 create -r5 / dulo create, {size}", f"par2-create-r5/{size}", f"dulo-create/{size}", 30, True)
    ratio(f"dulo create / (read + write), {size}", f"dulo-create/{size}", f"read-write/{size}", 1.8, False)
    ratio(f"dulo create 15 thr. / (read + write), {size}", f"dulo-create-t15/{size}", f"read-write/{size}", 1.8, False)
    ratio(f"dulo create 1 thread / 15 threads, {size}", f"dulo-create-t1/{size}", f"dulo-create-t15/{size}", 8, True)
    a, b = f"dulo-create-t15/{size}", f"dulo-create-t1/{size}"
    if a in runs and b in runs:
        r = cpu(a) / cpu(b)
        print(f"{'CPU time 15 threads / 1 thread, ' + size:44s} {r:6.2f}  (goal <= 1.5)  {'met' if r <= 1.5 else 'MISSED'}")
ratio("par2 verify / dulo verify, 1GiB", "par2-verify/1GiB", "dulo-verify/1GiB", 20, True)
ratio("dulo verify / cat, 1GiB", "dulo-verify/1GiB", "cat/1GiB", 1.5, False)
for name, b in runs.items():
    if name.startswith("dulo-create"):
        ok = b["peak_MiB"] <= 1024
        print(f"{'peak of ' + name:44s} {b['peak_MiB']:6.0f} MiB (goal <= 1024)  {'met' if ok else 'MISSED'}")
if "dulo-create/256MiB" in runs:
    b = runs["dulo-create/256MiB"]
    print(f"{'cores busy, dulo create 256MiB':44s} {b['cores']:6.1f} of {b['threads']:.0f} threads")
PY
