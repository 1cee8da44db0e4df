#!/usr/bin/env bash
# Times zub and unzub end to end on a generated 2048x2048 photo-like picture, side by side with
# cjpeg -quality 75 and djpeg on the same pixels and cp of the same bytes, and reports megapixels
# per second and peak resident memory.
#
#   bench/run_bench.sh [BUILD_DIR]        (default: build; needs hyperfine, cjpeg, djpeg, python3)
#   bench/run_bench.sh --against COMMIT [BUILD_DIR]
#
# BUILD_DIR must hold zub, unzub, make_sample and bench/zub_plain (the one-thread program with the
# plain colour reduction, the baseline of the speed-ups). The output bytes are checked before
# anything is timed: every zub variant must write the same stream, every unzub the same picture.
#
# With --against, BUILD_DIR's zub and unzub are compared with those of COMMIT instead, built in
# Release in a temporary worktree: both must write the same bytes, then zub x=4 y=4, zub x=8 y=16
# and unzub are timed for both side by side, with all cores and with ZUB_THREADS=1
# (BENCH_RUNS runs each, default 20, in five rounds that take turns), and the medians and their
# ratio are printed.
set -euo pipefail

against=
if [ "${1:-}" = --against ]; then
  [ $# -ge 2 ] || { echo "usage: bench/run_bench.sh --against COMMIT [BUILD_DIR]" >&2; exit 2; }
  against=$2
  shift 2
fi
build=$(cd "${1:-build}" && pwd)

if [ -n "$against" ]; then
  for tool in hyperfine python3 git cmake; do
    command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool is missing" >&2; exit 1; }
  done
  for program in zub unzub make_sample; do
    [ -x "$build/$program" ] || { echo "run_bench.sh: $build/$program is missing; build first" >&2; exit 1; }
  done
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
    echo "run_bench.sh: warning: $build is not a Release build; COMMIT is built in Release" >&2
  source_dir=$(cd "$(dirname "$0")/.." && pwd)
  commit=$(git -C "$source_dir" rev-parse --verify --quiet "$against^{commit}") ||
    { echo "run_bench.sh: $against is not a commit" >&2; exit 1; }
  short=$(git -C "$source_dir" rev-parse --short "$commit")
  label=$against
  [ "${short#"$against"}" != "$short" ] || [ "${against#"$short"}" != "$against" ] || label="$against ($short)"
  work=$(mktemp -d)
  tree=$work/tree
  # The worktree is registered in the repository: removed again however the script ends.
  trap 'git -C "$source_dir" worktree remove --force "$tree" 2>/dev/null || true; git -C "$source_dir" worktree prune || true; rm -rf "$work"' EXIT
  git -C "$source_dir" worktree add --quiet --detach "$tree" "$commit"
  echo "== building $label in Release (zub and unzub only)"
  if ! { cmake -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZUB_TESTS=OFF -DZUB_BENCH=OFF -DZUB_FUZZ=OFF &&
         cmake --build "$work/build" -j"$(nproc)" --target zub unzub; } >"$work/build.log" 2>&1; then
    tail -30 "$work/build.log" >&2
    echo "run_bench.sh: $label does not build (log above)" >&2
    exit 1
  fi
  # The programs' place in the build tree has moved over time.
  other_zub=$(find "$work/build" -maxdepth 2 -type f -name zub -perm -u+x | head -1)
  other_unzub=$(find "$work/build" -maxdepth 2 -type f -name unzub -perm -u+x | head -1)
  if [ -z "$other_zub" ] || [ -z "$other_unzub" ]; then
    echo "run_bench.sh: no zub or unzub in $label's build" >&2
    exit 1
  fi

  cd "$work"
  side=2048
  runs=${BENCH_RUNS:-20}
  # threads, program and arguments: no threads given means all cores, whatever the caller's setting.
  with_threads() {
    if [ -z "$1" ]; then env -u ZUB_THREADS "${@:2}"; else env ZUB_THREADS="$1" "${@:2}"; fi
  }
  "$build/make_sample" PIC.TGA "$side" "$side"
  echo "== checking output bytes"
  for setting in "4 4" "8 16"; do
    read -r x y <<<"$setting"
    for threads in "" 1; do
      with_threads "$threads" "$build/zub" PIC.TGA "$x" "$y" >/dev/null; mv PIC.ZUB this.zub
      with_threads "$threads" "$other_zub" PIC.TGA "$x" "$y" >/dev/null; mv PIC.ZUB other.zub
      cmp this.zub other.zub || { echo "run_bench.sh: the zubs write different streams for x=$x y=$y" >&2; exit 1; }
      cp this.zub "S$x$y.ZUB"
      with_threads "$threads" "$build/unzub" "S$x$y.ZUB" >/dev/null; mv "S$x$y.TGA" this.tga
      with_threads "$threads" "$other_unzub" "S$x$y.ZUB" >/dev/null; mv "S$x$y.TGA" other.tga
      cmp this.tga other.tga || { echo "run_bench.sh: the unzubs write different pictures for x=$x y=$y" >&2; exit 1; }
    done
    echo "x=$x y=$y: both zubs write the same $(stat -c %s this.zub)-byte stream, both unzubs the same picture (all cores and ZUB_THREADS=1)"
  done

  echo
  rounds=5
  round_runs=$(( (runs + rounds - 1) / rounds ))
  echo "== timing ($((round_runs * rounds)) runs each in $rounds rounds that take turns, $(nproc) cores, load average now $(cut -d' ' -f1-3 /proc/loadavg))"
  cases=()
  for threads in default 1; do
    if [ "$threads" = default ]; then environment="env -u ZUB_THREADS"; else environment="env ZUB_THREADS=1"; fi
    for run in "zub x4 y4|zub|PIC.TGA 4 4" "zub x8 y16|zub|PIC.TGA 8 16" "unzub x4 y4|unzub|S44.ZUB"; do
      IFS='|' read -r name program arguments <<<"$run"
      if [ "$program" = zub ]; then other=$other_zub; else other=$other_unzub; fi
      json="$work/$(( ${#cases[@]} ))"
      if [ "$threads" = default ]; then cases+=("$name, all cores|$json"); else cases+=("$name, ZUB_THREADS=1|$json"); fi
      # The runs of both in rounds that take turns, so that both see the machine in the same
      # minutes: its speed drifts by a tenth or more from one minute to the next.
      for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) = 1 ]; then
          order=(-n this "$environment $build/$program $arguments" -n other "$environment $other $arguments")
        else
          order=(-n other "$environment $other $arguments" -n this "$environment $build/$program $arguments")
        fi
        hyperfine -N --warmup 1 --runs "$round_runs" --export-json "$json.$round.json" "${order[@]}" >/dev/null
      done
    done
  done
  python3 - "$label" "${cases[@]}" <<'EOF_INNER'
import json, sys
label = sys.argv[1]
print("%-32s %14s %22s %8s" % ("median ms", "this build", label, "ratio"))
import glob, statistics
for case in sys.argv[2:]:
    name, path = case.split("|", 1)
    times = {"this": [], "other": []}
    for part in glob.glob(path + ".*.json"):
        for result in json.load(open(part))["results"]:
            times[result["command"]] += result["times"]
    medians = {command: statistics.median(values) for command, values in times.items()}
    print("%-32s %14.2f %22.2f %8.3f" % (name, medians["this"] * 1e3, medians["other"] * 1e3, medians["this"] / medians["other"]))
print("ratio: this build's median over %s's (under 1: this build is faster)" % label)
EOF_INNER
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

for tool in hyperfine cjpeg djpeg python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool is missing (apt-get install hyperfine libjpeg-turbo-progs time)" >&2; exit 1; }
done
for program in zub unzub make_sample bench/zub_plain; do
  [ -x "$build/$program" ] || { echo "run_bench.sh: $build/$program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
side=2048
megapixels=$(python3 -c "print($side * $side / 1e6)")
cores=$(nproc)
runs=${BENCH_RUNS:-10}

"$build/make_sample" PIC.TGA "$side" "$side"
# The same pixels as a PPM for cjpeg (top row first, red green blue).
python3 - <<'EOF'
data = open("PIC.TGA", "rb").read()
width = data[12] | data[13] << 8
height = data[14] | data[15] << 8
rows = [data[18 + r * width * 3:18 + (r + 1) * width * 3] for r in range(height)]
body = bytearray()
for row in reversed(rows):
    swapped = bytearray(row)
    swapped[0::3], swapped[2::3] = row[2::3], row[0::3]
    body += swapped
open("PIC.PPM", "wb").write(b"P6 %d %d 255\n" % (width, height) + bytes(body))
EOF
cjpeg -quality 75 PIC.PPM >PIC.JPG

echo "== checking output bytes"
for setting in "4 4" "8 16" "8 2"; do
  set -- $setting
  ZUB_THREADS=1 "$build/bench/zub_plain" PIC.TGA "$1" "$2" >/dev/null && mv PIC.ZUB plain.zub
  ZUB_THREADS=1 "$build/zub" PIC.TGA "$1" "$2" >/dev/null && mv PIC.ZUB one.zub
  "$build/zub" PIC.TGA "$1" "$2" >/dev/null && mv PIC.ZUB all.zub
  cmp plain.zub one.zub && cmp plain.zub all.zub
  cp all.zub "S$1$2.ZUB"
  ZUB_THREADS=1 "$build/unzub" "S$1$2.ZUB" >/dev/null && mv "S$1$2.TGA" one.tga
  "$build/unzub" "S$1$2.ZUB" >/dev/null && mv "S$1$2.TGA" all.tga
  cmp one.tga all.tga
  echo "x=$1 y=$2: plain, one-thread and $cores-thread zub give the same $(stat -c %s all.zub)-byte stream; unzub gives the same picture"
done
cp PIC.TGA SRC.TGA  # cp copies the bytes of a picture of unzub's output size

echo
echo "== timing ($runs runs each, $cores cores, ${megapixels} megapixels)"
json="$work/times.json"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" \
  -n "zub x4 y4 (all cores)" "$build/zub PIC.TGA 4 4" \
  -n "zub x4 y4 (ZUB_THREADS=1)" "env ZUB_THREADS=1 $build/zub PIC.TGA 4 4" \
  -n "zub x8 y16 (all cores)" "$build/zub PIC.TGA 8 16" \
  -n "zub x8 y16 (ZUB_THREADS=1)" "env ZUB_THREADS=1 $build/zub PIC.TGA 8 16" \
  -n "zub x8 y2 (all cores)" "$build/zub PIC.TGA 8 2" \
  -n "cjpeg -quality 75" "cjpeg -quality 75 -outfile OUT.JPG PIC.PPM" \
  -n "djpeg" "djpeg -outfile OUT.PPM PIC.JPG" \
  -n "unzub x4 y4 (over the last one)" "$build/unzub S44.ZUB" \
  -n "cp (over the last one)" "cp SRC.TGA COPY.TGA" >/dev/null
# A new file each run. Replacing a file costs more: zub and unzub rename their finished output over
# the old one, and the file system then starts writing the new file back at once (cp's truncation
# of the old file has a smaller such cost).
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/new.json" \
  --prepare "rm -f PIC.ZUB" -n "zub x4 y4 (all cores, new file)" "$build/zub PIC.TGA 4 4" \
  --prepare "rm -f OUT.JPG" -n "cjpeg -quality 75 (new file)" "cjpeg -quality 75 -outfile OUT.JPG PIC.PPM" \
  --prepare "rm -f S44.TGA" -n "unzub x4 y4 (new file)" "$build/unzub S44.ZUB" \
  --prepare "rm -f COPY.TGA" -n "cp (new file)" "cp SRC.TGA COPY.TGA" >/dev/null
# The plain program is slow: fewer runs.
hyperfine -N --warmup 1 --runs 3 --export-json "$work/plain.json" \
  -n "zub_plain x4 y4 (ZUB_THREADS=1)" "env ZUB_THREADS=1 $build/bench/zub_plain PIC.TGA 4 4" \
  -n "zub_plain x8 y16 (ZUB_THREADS=1)" "env ZUB_THREADS=1 $build/bench/zub_plain PIC.TGA 8 16" >/dev/null

echo
echo "== peak resident memory (/usr/bin/time -v)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
memory="$work/memory.txt"
{
  echo "zub x4 y4 (all cores)|$(peak "$build/zub" PIC.TGA 4 4)"
  echo "zub x8 y16 (all cores)|$(peak "$build/zub" PIC.TGA 8 16)"
  echo "zub x8 y16 (ZUB_THREADS=1)|$(peak env ZUB_THREADS=1 "$build/zub" PIC.TGA 8 16)"
  echo "zub x2 y16 (ZUB_THREADS=64)|$(peak env ZUB_THREADS=64 "$build/zub" PIC.TGA 2 16)"
  echo "unzub x4 y4 (all cores)|$(peak "$build/unzub" S44.ZUB)"
  "$build/zub" PIC.TGA 2 16 >/dev/null && mv PIC.ZUB S216.ZUB
  echo "unzub x2 y16 (ZUB_THREADS=64)|$(peak env ZUB_THREADS=64 "$build/unzub" S216.ZUB)"
  echo "cjpeg -quality 75|$(peak cjpeg -quality 75 -outfile OUT.JPG PIC.PPM)"
  echo "djpeg|$(peak djpeg -outfile OUT.PPM PIC.JPG)"
} >"$memory"

python3 - "$json" "$work/new.json" "$work/plain.json" "$memory" "$megapixels" <<'EOF'
import json, sys
times = {}
for name in sys.argv[1:4]:
    for result in json.load(open(name))["results"]:
        times[result["command"]] = (result["mean"], result["stddev"])
memory = dict(line.rstrip("\n").split("|", 1) for line in open(sys.argv[4]))
megapixels = float(sys.argv[5])
print("%-32s %10s %10s %12s" % ("command", "mean ms", "sd ms", "Mpixel/s"))
for name, (mean, sd) in times.items():
    print("%-32s %10.1f %10.1f %12.1f" % (name, mean * 1e3, (sd or 0) * 1e3, megapixels / mean))
print()
for name, kb in memory.items():
    print("%-32s %8.1f MB peak RSS" % (name, int(kb) / 1024))
def ratio(a, b):
    return times[a][0] / times[b][0]
print()
print("zub x4 y4 all cores vs cjpeg -quality 75: %.2f times as fast" % ratio("cjpeg -quality 75", "zub x4 y4 (all cores)"))
print("zub x4 y4 all cores vs cjpeg -quality 75, new files: %.2f times as fast" % ratio("cjpeg -quality 75 (new file)", "zub x4 y4 (all cores, new file)"))
print("zub x8 y16 ZUB_THREADS=1 vs plain: %.1f times as fast" % ratio("zub_plain x8 y16 (ZUB_THREADS=1)", "zub x8 y16 (ZUB_THREADS=1)"))
print("zub x8 y16 all cores vs plain: %.1f times as fast" % ratio("zub_plain x8 y16 (ZUB_THREADS=1)", "zub x8 y16 (all cores)"))
print("unzub x4 y4 vs cp, new file: %.2f times cp's time" % ratio("unzub x4 y4 (new file)", "cp (new file)"))
print("unzub x4 y4 vs cp, over the last one: %.2f times cp's time" % ratio("unzub x4 y4 (over the last one)", "cp (over the last one)"))
EOF
