#!/usr/bin/env bash
# Times zub and unzub end to end on two 2048 x 2048 pictures, a photograph (tools/make_photo.py,
# needs python3-skimage) and make_sample's photo-like picture, side by side with cjpeg -quality 75
# on the same pixels and cp of the same bytes, and prints markdown tables: every setting on one
# thread, x=4 y=4 on all cores, unzub against cp, the plain program, peak resident memory.
#
#   bench/run_bench.sh [BUILD_DIR]        (default: build; needs hyperfine, cjpeg, GNU time, lscpu,
#                                          python3-skimage)
#   bench/run_bench.sh --against COMMIT [BUILD_DIR]
#
# BUILD_DIR must hold zub, unzub, make_sample and bench/zub_plain (the one-thread program with the
# plain colour reduction, the baseline of the speed-ups). The output bytes are checked before
# anything is timed: every zub variant must write the same stream, every unzub the same picture.
# Every timed run writes a new file (hyperfine --prepare removes the last one). The commands that
# are compared run in rounds that take turns (BENCH_ROUNDS rounds, default 3, of BENCH_RUNS runs
# in all, default 10), and the tables give medians: the machine's speed drifts from one minute to
# the next, so only the ratios of one run mean anything.
#
# With --against, BUILD_DIR's zub and unzub are compared with those of COMMIT instead, built in
# Release in a temporary worktree: both must write the same bytes, then zub x=4 y=4, zub x=8 y=16
# and unzub are timed for both side by side on both pictures, with all cores and with
# ZUB_THREADS=1 (BENCH_RUNS runs each, default 20, in five rounds that take turns), and the
# medians and their ratio are printed.
set -euo pipefail

against=
if [ "${1:-}" = --against ]; then
  [ $# -ge 2 ] || { echo "usage: bench/run_bench.sh --against COMMIT [BUILD_DIR]" >&2; exit 2; }
  against=$2
  shift 2
fi
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
side=2048
pictures=(PHOTO SAMPLE)

/usr/bin/python3 -c "import skimage, PIL" 2>/dev/null ||
  { echo "run_bench.sh: the photograph needs /usr/bin/python3 with python3-skimage and python3-pil" >&2; exit 1; }

# PHOTO.TGA and SAMPLE.TGA in the current folder.
make_pictures() {
  /usr/bin/python3 "$source_dir/tools/make_photo.py" PHOTO.TGA "$side"
  "$build/make_sample" SAMPLE.TGA "$side" "$side" >/dev/null
}

# threads, program and arguments: no threads given means all cores, whatever the caller's setting.
with_threads() {
  if [ -z "$1" ]; then env -u ZUB_THREADS "${@:2}"; else env ZUB_THREADS="$1" "${@:2}"; fi
}

if [ -n "$against" ]; then
  for tool in hyperfine python3 git cmake; do
    command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool is missing" >&2; exit 1; }
  done
  for program in zub unzub make_sample; do
    [ -x "$build/$program" ] || { echo "run_bench.sh: $build/$program is missing; build first" >&2; exit 1; }
  done
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
    echo "run_bench.sh: warning: $build is not a Release build; COMMIT is built in Release" >&2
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
  runs=${BENCH_RUNS:-20}
  make_pictures
  echo "== checking output bytes"
  for picture in "${pictures[@]}"; do
    for setting in "4 4" "8 16"; do
      read -r x y <<<"$setting"
      stream=${picture:0:1}$x$y
      for threads in "" 1; do
        with_threads "$threads" "$build/zub" "$picture.TGA" "$x" "$y" >/dev/null </dev/null; mv "$picture.ZUB" this.zub
        with_threads "$threads" "$other_zub" "$picture.TGA" "$x" "$y" >/dev/null </dev/null; mv "$picture.ZUB" other.zub
        cmp this.zub other.zub || { echo "run_bench.sh: the zubs write different streams of $picture for x=$x y=$y" >&2; exit 1; }
        cp this.zub "$stream.ZUB"
        with_threads "$threads" "$build/unzub" "$stream.ZUB" >/dev/null </dev/null; mv "$stream.TGA" this.tga
        with_threads "$threads" "$other_unzub" "$stream.ZUB" >/dev/null </dev/null; mv "$stream.TGA" other.tga
        cmp this.tga other.tga || { echo "run_bench.sh: the unzubs write different pictures of $picture for x=$x y=$y" >&2; exit 1; }
      done
      echo "$picture x=$x y=$y: both zubs write the same $(stat -c %s this.zub)-byte stream, both unzubs the same picture (all cores and ZUB_THREADS=1)"
    done
  done

  echo
  rounds=5
  round_runs=$(( (runs + rounds - 1) / rounds ))
  echo "== timing ($((round_runs * rounds)) runs each in $rounds rounds that take turns, $(nproc) cores, load average now $(cut -d' ' -f1-3 /proc/loadavg))"
  cases=()
  for picture in "${pictures[@]}"; do
    p=${picture:0:1}
    for threads in default 1; do
      if [ "$threads" = default ]; then environment="env -u ZUB_THREADS"; else environment="env ZUB_THREADS=1"; fi
      for run in "zub x4 y4|zub|$picture.TGA 4 4|$picture.ZUB" "zub x8 y16|zub|$picture.TGA 8 16|$picture.ZUB" \
                 "unzub x4 y4|unzub|${p}44.ZUB|${p}44.TGA"; do
        IFS='|' read -r name program arguments output <<<"$run"
        if [ "$program" = zub ]; then other=$other_zub; else other=$other_unzub; fi
        json="$work/$(( ${#cases[@]} ))"
        if [ "$threads" = default ]; then cases+=("$picture $name, all cores|$json"); else cases+=("$picture $name, ZUB_THREADS=1|$json"); fi
        # The runs of both in rounds that take turns, so that both see the machine in the same
        # minutes: its speed drifts by a tenth or more from one minute to the next.
        for round in $(seq 1 "$rounds"); do
          if [ $((round % 2)) = 1 ]; then
            order=(-n this "$environment $build/$program $arguments" -n other "$environment $other $arguments")
          else
            order=(-n other "$environment $other $arguments" -n this "$environment $build/$program $arguments")
          fi
          hyperfine -N --warmup 1 --runs "$round_runs" --prepare "rm -f $output" --export-json "$json.$round.json" \
            "${order[@]}" >/dev/null
        done
      done
    done
  done
  python3 - "$label" "${cases[@]}" <<'EOF_INNER'
import json, sys
label = sys.argv[1]
print("%-40s %14s %22s %8s" % ("median ms", "this build", label, "ratio"))
import glob, statistics
for case in sys.argv[2:]:
    name, path = case.split("|", 1)
    times = {"this": [], "other": []}
    for part in glob.glob(path + ".*.json"):
        for result in json.load(open(part))["results"]:
            times[result["command"]] += result["times"]
    medians = {command: statistics.median(values) for command, values in times.items()}
    print("%-40s %14.2f %22.2f %8.3f" % (name, medians["this"] * 1e3, medians["other"] * 1e3, medians["this"] / medians["other"]))
print("ratio: this build's median over %s's (under 1: this build is faster)" % label)
EOF_INNER
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

for tool in hyperfine cjpeg python3 /usr/bin/time lscpu git; do
  command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool is missing (apt-get install hyperfine libjpeg-turbo-progs time)" >&2; exit 1; }
done
for program in zub unzub make_sample bench/zub_plain; do
  [ -x "$build/$program" ] || { echo "run_bench.sh: $build/$program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
megapixels=$(python3 -c "print($side * $side / 1e6)")
cores=$(nproc)
runs=${BENCH_RUNS:-10}
rounds=${BENCH_ROUNDS:-3}
round_runs=$(( (runs + rounds - 1) / rounds ))
settings=()
for x in 2 3 4 5 6 7 8; do for y in 2 4 8 16; do settings+=("$x $y"); done; done

make_pictures
for picture in "${pictures[@]}"; do
  # The same pixels as a PPM for cjpeg (top row first, red green blue).
  python3 - "$picture" <<'EOF'
import sys
name = sys.argv[1]
data = open(name + ".TGA", "rb").read()
width = data[12] | data[13] << 8
height = data[14] | data[15] << 8
rows = [data[18 + r * width * 3:18 + (r + 1) * width * 3] for r in range(height)]
body = bytearray()
for row in reversed(rows):
    swapped = bytearray(row)
    swapped[0::3], swapped[2::3] = row[2::3], row[0::3]
    body += swapped
open(name + ".PPM", "wb").write(b"P6 %d %d 255\n" % (width, height) + bytes(body))
EOF
done

echo "== checking output bytes"
for picture in "${pictures[@]}"; do
  for setting in "4 4" "8 16" "8 2"; do
    read -r x y <<<"$setting"
    ZUB_THREADS=1 "$build/bench/zub_plain" "$picture.TGA" "$x" "$y" >/dev/null </dev/null && mv "$picture.ZUB" plain.zub
    ZUB_THREADS=1 "$build/zub" "$picture.TGA" "$x" "$y" >/dev/null </dev/null && mv "$picture.ZUB" one.zub
    env -u ZUB_THREADS "$build/zub" "$picture.TGA" "$x" "$y" >/dev/null </dev/null && mv "$picture.ZUB" all.zub
    cmp plain.zub one.zub && cmp plain.zub all.zub
    stream=${picture:0:1}$x$y
    cp all.zub "$stream.ZUB"
    ZUB_THREADS=1 "$build/unzub" "$stream.ZUB" >/dev/null </dev/null && mv "$stream.TGA" one.tga
    env -u ZUB_THREADS "$build/unzub" "$stream.ZUB" >/dev/null </dev/null && mv "$stream.TGA" all.tga
    cmp one.tga all.tga
    echo "$picture x=$x y=$y: plain, one-thread and $cores-thread zub give the same $(stat -c %s all.zub)-byte stream; unzub gives the same picture"
  done
done
cp PHOTO.TGA SOURCE.TGA  # cp copies the bytes of a picture of unzub's output size

# time_rounds TAG THREADS NAME COMMAND [NAME COMMAND ...]: every command round_runs times in each
# round, the order turned around from one round to the next, each run writing a new file; the times
# go to $work/times.TAG.ROUND.json. hyperfine itself runs with ZUB_THREADS=THREADS (none given: the
# variable unset, all cores), so that no command is timed with a launcher such as env in front of
# it: starting env costs about half a millisecond, a tenth of a cp of the picture, and only the
# programs whose threads are set would pay it. So cjpeg and cp run in both settings' rounds, and each
# program's ratio is taken against those of its own rounds.
time_rounds() {
  local tag=$1 threads=$2 round forward=() backward=() i
  shift 2
  while [ $# -gt 0 ]; do
    forward+=(-n "$1" "$2")
    backward=(-n "$1" "$2" "${backward[@]}")
    shift 2
  done
  for round in $(seq 1 "$rounds"); do
    local order=("${forward[@]}")
    [ $((round % 2)) = 1 ] || order=("${backward[@]}")
    with_threads "$threads" hyperfine -N --warmup 1 --runs "$round_runs" --export-json "$work/times.$tag.$round.json" \
      --prepare "rm -f PHOTO.ZUB SAMPLE.ZUB OUT.JPG P44.TGA S44.TGA COPY.TGA" "${order[@]}" >/dev/null
  done
}

echo
load_before=$(cut -d' ' -f1 /proc/loadavg)
echo "== timing ($((round_runs * rounds)) runs each in $rounds rounds that take turns, $cores cores, load average now $(cut -d' ' -f1-3 /proc/loadavg))"
for picture in "${pictures[@]}"; do
  cjpeg_command="cjpeg -quality 75 -outfile OUT.JPG $picture.PPM"
  commands=("$picture cjpeg" "$cjpeg_command")
  for setting in "${settings[@]}"; do
    read -r x y <<<"$setting"
    commands+=("$picture zub $x $y one" "$build/zub $picture.TGA $x $y")
  done
  time_rounds "$picture-zub" 1 "${commands[@]}"
  time_rounds "$picture-zub-all" "" "$picture cjpeg beside all" "$cjpeg_command" "$picture zub 4 4 all" "$build/zub $picture.TGA 4 4"
  p=${picture:0:1}
  time_rounds "$picture-unzub" 1 "$picture cp" "cp SOURCE.TGA COPY.TGA" "$picture unzub one" "$build/unzub ${p}44.ZUB"
  time_rounds "$picture-unzub-all" "" "$picture cp beside all" "cp SOURCE.TGA COPY.TGA" "$picture unzub all" "$build/unzub ${p}44.ZUB"
done
# The plain program is slow: fewer runs, on the sample only.
with_threads 1 hyperfine -N --warmup 1 --runs 3 --export-json "$work/plain.json" \
  -n "zub_plain x4 y4 (ZUB_THREADS=1)" "$build/bench/zub_plain SAMPLE.TGA 4 4" \
  -n "zub_plain x8 y16 (ZUB_THREADS=1)" "$build/bench/zub_plain SAMPLE.TGA 8 16" >/dev/null
load_after=$(cut -d' ' -f1 /proc/loadavg)

echo "== peak resident memory (/usr/bin/time -v)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null </dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
memory="$work/memory.txt"
{
  echo "zub x4 y4 (all cores)|$(peak env -u ZUB_THREADS "$build/zub" PHOTO.TGA 4 4)"
  echo "zub x8 y16 (all cores)|$(peak env -u ZUB_THREADS "$build/zub" PHOTO.TGA 8 16)"
  echo "zub x8 y16 (ZUB_THREADS=1)|$(peak env ZUB_THREADS=1 "$build/zub" PHOTO.TGA 8 16)"
  echo "zub x2 y16 (ZUB_THREADS=64)|$(peak env ZUB_THREADS=64 "$build/zub" PHOTO.TGA 2 16)"
  mv PHOTO.ZUB P216.ZUB
  echo "unzub x4 y4 (all cores)|$(peak env -u ZUB_THREADS "$build/unzub" P44.ZUB)"
  echo "unzub x2 y16 (ZUB_THREADS=64)|$(peak env ZUB_THREADS=64 "$build/unzub" P216.ZUB)"
  echo "cjpeg -quality 75|$(peak cjpeg -quality 75 -outfile OUT.JPG PHOTO.PPM)"
} >"$memory"

# What was measured on what.
model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler_version=$("${compiler:-g++}" --version | head -1)
programs_source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:[A-Z]*=//p' "$build/CMakeCache.txt")
programs_commit=$(git -C "$programs_source" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$programs_source" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  programs_commit="$programs_commit with changes"
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

echo
python3 - "$work" "$megapixels" "$memory" "$model" "$cores" "$compiler_version" "$programs_commit" "$build_type" \
  "$load_before" "$load_after" "${settings[@]}" <<'EOF'
import glob, json, statistics, sys
work, megapixels, memory_file, model, cores, compiler, commit, build_type, load_before, load_after = sys.argv[1:11]
settings = sys.argv[11:]
megapixels = float(megapixels)
times = {}
for path in glob.glob(work + "/times.*.json") + [work + "/plain.json"]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(values) for name, values in times.items()}
ms = lambda name: median[name] * 1e3
pictures = [("PHOTO", "photograph"), ("SAMPLE", "make_sample")]

print("Machine: %s, %s cores; compiler: %s; programs: %s (%s build). Medians of %d runs each, every"
      % (model, cores, compiler, commit, build_type, len(times["PHOTO cjpeg"])))
print("run writing a new file; pictures of 2048 x 2048 (%.1f megapixels); load average %s before the timing, %s after."
      % (megapixels, load_before, load_after))
print()
print("| zub x y, `ZUB_THREADS=1` | " + " | ".join("%s ms | MP/s | / cjpeg" % label for _, label in pictures) + " |")
print("|---|" + "---:|---:|---:|" * len(pictures))
for setting in settings:
    cells = []
    for picture, _ in pictures:
        name = "%s zub %s one" % (picture, setting)
        cells += ["%.1f" % ms(name), "%.0f" % (megapixels / median[name]), "%.2f" % (median[name] / median[picture + " cjpeg"])]
    print("| %s | %s |" % (setting, " | ".join(cells)))
cells = []
for picture, _ in pictures:
    cells += ["%.1f" % ms(picture + " cjpeg"), "%.0f" % (megapixels / median[picture + " cjpeg"]), "1"]
print("| `cjpeg -quality 75` | %s |" % " | ".join(cells))
print()
print("| run | " + " | ".join("%s ms | ratio" % label for _, label in pictures) + " |")
print("|---|" + "---:|---:|" * len(pictures))
rows = [("`zub` x=4 y=4, all cores, / `cjpeg` of the same rounds", "zub 4 4 all", "cjpeg beside all"),
        ("`unzub` of the x=4 y=4 stream, `ZUB_THREADS=1`, / `cp`", "unzub one", "cp"),
        ("`unzub` of the x=4 y=4 stream, all cores, / `cp` of the same rounds", "unzub all", "cp beside all"),
        ("`cp` of a file of the picture's size (one-thread rounds)", "cp", "cp"),
        ("`cp` of a file of the picture's size (all-core rounds)", "cp beside all", "cp beside all")]
for label, run, against in rows:
    cells = []
    for picture, _ in pictures:
        cells += ["%.1f" % ms(picture + " " + run), "%.2f" % (median[picture + " " + run] / median[picture + " " + against])]
    print("| %s | %s |" % (label, " | ".join(cells)))
print()
print("| `zub` on make_sample's picture, `ZUB_THREADS=1` | ms | plain program ms | times as fast |")
print("|---|---:|---:|---:|")
for setting in ("4 4", "8 16"):
    x, y = setting.split()
    plain = "zub_plain x%s y%s (ZUB_THREADS=1)" % (x, y)
    fast = "SAMPLE zub %s one" % setting
    print("| x=%s y=%s | %.1f | %.0f | %.1f |" % (x, y, ms(fast), ms(plain), median[plain] / median[fast]))
print()
print("| peak resident memory, photograph | MB |")
print("|---|---:|")
for line in open(memory_file):
    name, kb = line.rstrip("\n").split("|", 1)
    print("| %s | %.1f |" % (name, int(kb) / 1024))
EOF
