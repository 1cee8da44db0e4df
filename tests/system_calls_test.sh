#!/usr/bin/env bash
# zub and unzub make no system call per band that the data does not need: on one thread, a picture
# of 32 times as many bands must not make any call more often, except the reads and writes of the
# pixels and the stream themselves. Both run as in a script: standard input not a terminal.
#
#   system_calls_test.sh STRACE MAKE_SAMPLE ZUB UNZUB
set -euo pipefail

strace=$1 make_sample=$2 zub=$3 unzub=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# Calls a run of the program made, "name count" per line, sorted by name.
calls() {
  local out=$1
  shift
  env ZUB_THREADS=1 "$strace" -f -qq -c -U name,calls -o "$out.raw" "$@" </dev/null >/dev/null
  awk 'NF == 2 && $2 ~ /^[0-9]+$/ {if ($1 != "total") print $1, $2}' "$out.raw" | sort >"$out"
}

# The calls of the tall run that outnumber the short run's, the data's reads and writes left out.
# A call made once a band would grow by some 250; a few more of a call made once a run (getrandom
# for the temporary name, say, which the C library may ask twice) are not a call per band.
compare() {
  local what=$1 short=$2 tall=$3
  local grown
  grown=$(join -a 2 -e 0 -o 0,1.2,2.2 "$short" "$tall" |
          awk '$1 !~ /^(read|pread64|preadv|write|pwrite64|pwritev)$/ && $3 > $2 + 8 {print $1 ": " $2 " then " $3}')
  if [ -n "$grown" ]; then
    echo "FAIL: $what makes more of these calls on 32 times as many bands:" >&2
    echo "$grown" >&2
    failures=$((failures + 1))
  fi
  [ -s "$tall" ] || { echo "FAIL: no calls counted for $what" >&2; failures=$((failures + 1)); }
}

for setting in "4 4" "2 16" "8 2"; do
  read -r x y <<<"$setting"
  for height in 8 256; do
    rows=$((height * x))
    "$make_sample" "P$height.TGA" 512 "$rows" >/dev/null
    calls "zub$height" "$zub" "P$height.TGA" "$x" "$y"
    calls "unzub$height" "$unzub" "P$height.ZUB"
    [ -s "P$height.TGA" ] || { echo "FAIL: unzub wrote no picture" >&2; failures=$((failures + 1)); }
  done
  compare "zub x=$x y=$y" zub8 zub256
  compare "unzub x=$x y=$y" unzub8 unzub256
done

[ "$failures" = 0 ] && echo "no system call grows with the bands but the data's reads and writes"
exit "$((failures > 0))"
