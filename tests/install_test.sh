#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would: the installed programs
# must code and decode exactly as the build's, the man pages must render without a warning, and the
# example must build against the prefix through pkg-config and through find_package(zub), run, and
# write the stream the installed zub writes.
#
#   install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC VERSION MAKE_SAMPLE ZUB UNZUB [CFLAGS [MAN]]
#
# CFLAGS are those the library was built with that a program linking it needs too (the sanitizers).
# MAN is man-db's man, which renders the pages; without it they are only checked to be there.
set -euo pipefail

build=$1 source=$2 cmake=$3 cc=$4 version=$5 make_sample=$6 build_zub=$7 build_unzub=$8 cflags=${9:-} man=${10:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== install"
"$cmake" --install "$build" --prefix "$prefix"

# Exactly these files: a missing one breaks users, an extra one is a test or internal library leaking.
expected="bin/unzub
bin/zub
include/zub.h
lib/cmake/zub/zubConfig.cmake
lib/cmake/zub/zubConfigVersion.cmake
lib/cmake/zub/zubTargets-$(tr '[:upper:]' '[:lower:]' <<<"$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")").cmake
lib/cmake/zub/zubTargets.cmake
lib/libzub.a
lib/libzub.so
lib/libzub.so.1
lib/libzub.so.$version.0
lib/pkgconfig/zub.pc
share/man/man1/unzub.1
share/man/man1/zub.1
$(sed -n 's/^ZUB_PYTHON_MODULE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")/zub_pillow.py"
found=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "installed files differ from the expected ones:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$found") || true)"
[ "$(readlink "$prefix/lib/libzub.so")" = libzub.so.1 ] || fail "libzub.so does not point at libzub.so.1"
[ "$(readlink "$prefix/lib/libzub.so.1")" = "libzub.so.$version.0" ] || fail "libzub.so.1 does not point at libzub.so.$version.0"
# Outputs are taken whole before they are searched: grep -q stops reading at the first match, and
# under pipefail the writer's SIGPIPE would then fail the check now and then.
dynamic=$(readelf -d "$prefix/lib/libzub.so.$version.0")
grep -q 'Library soname: \[libzub.so.1\]' <<<"$dynamic" || fail "the soname is not libzub.so.1"
cmp "$source/include/zub.h" "$prefix/include/zub.h" || fail "the installed zub.h is not the source's"

echo "== the man pages"
# Rendered as a user's man would show them, at 80 columns; troff's warnings (an unknown macro or
# character, a line that cannot be broken) go to standard error. Every page needs the sections a
# reader looks for, and names the project's version in its footer.
check_man_page() {  # the program's name
    local page=$prefix/share/man/man1/$1.1 text warnings section
    cmp "$source/man/$1.1" "$page" || { fail "the installed $1.1 is not the source's"; return; }
    [ -n "$man" ] || return 0
    warnings=$(MANWIDTH=80 "$man" --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $1.1 failed"
    [ -z "$warnings" ] || fail "man -l $1.1 warns:
$warnings"
    text=$(MANWIDTH=80 "$man" -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION "THE SCREEN" FILES "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "$1.1 has no $section section"
    done
    grep -qE "^ +$1 - " <<<"$text" || fail "$1.1 does not name $1 under NAME"
    grep -qE "^ZUB $version +" <<<"$text" || fail "$1.1 does not name version $version in its footer"
}
if [ -z "$man" ]; then
    echo "note: man-db's man not found, the pages are not rendered"
fi
check_man_page zub
check_man_page unzub

echo "== installed programs against the build's"
mkdir "$work/installed" "$work/built"
"$make_sample" "$work/installed/PIC.TGA" 301 203
cp "$work/installed/PIC.TGA" "$work/built/PIC.TGA"
(cd "$work/installed" && "$prefix/bin/zub" PIC.TGA 4 4 >/dev/null && "$prefix/bin/unzub" PIC.ZUB >/dev/null)
(cd "$work/built" && "$build_zub" PIC.TGA 4 4 >/dev/null && "$build_unzub" PIC.ZUB >/dev/null)
cmp "$work/installed/PIC.ZUB" "$work/built/PIC.ZUB" || fail "the installed zub writes another stream"
cmp "$work/installed/PIC.TGA" "$work/built/PIC.TGA" || fail "the installed unzub writes another picture"

# The example writes its picture as a TGA file and its stream; the installed zub must code that file
# to the same bytes.
check_example() {  # label, program, x, y
    local dir=$work/run-$1
    mkdir "$dir"
    (cd "$dir" && "$2" "$3" "$4" EX.TGA LIB.ZUB) || { fail "$1: the example failed"; return; }
    (cd "$dir" && "$prefix/bin/zub" EX.TGA "$3" "$4" >/dev/null) || { fail "$1: zub failed on the example's picture"; return; }
    cmp "$dir/LIB.ZUB" "$dir/EX.ZUB" || fail "$1: the library's stream differs from the installed zub's"
}
# The dynamic loader must find the installed library, not the build tree's.
loads_installed() {  # program, then the environment it runs with
    local program=$1
    shift
    local libraries
    libraries=$(env "$@" ldd "$program")
    grep -q "libzub.so.1 => $prefix/lib/libzub.so.1" <<<"$libraries" || fail "$program does not load $prefix/lib/libzub.so.1"
}

echo "== the example through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion zub)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion zub), not $version"
# shellcheck disable=SC2046,SC2086  # the flags are words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -o "$work/roundtrip-pc" "$source/examples/roundtrip.c" $(pkg-config --cflags --libs zub)
# Linked with -L only, as the README's command does: the program finds the library through
# LD_LIBRARY_PATH, as it would have to outside the usual library folders.
loads_installed "$work/roundtrip-pc" LD_LIBRARY_PATH="$prefix/lib"
LD_LIBRARY_PATH=$prefix/lib check_example pkg-config "$work/roundtrip-pc" 4 4
if [ -z "$cflags" ]; then
    # Linked wholly static, which needs pkg-config's private libraries (the C++ runtime, threads).
    # shellcheck disable=SC2046
    "$cc" -std=c99 -static -o "$work/roundtrip-static" "$source/examples/roundtrip.c" $(pkg-config --static --cflags --libs zub)
    check_example pkg-config-static "$work/roundtrip-static" 2 8
fi

echo "== the example through find_package(zub)"
"$cmake" -S "$source/examples" -B "$work/ex" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror $cflags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
grep -qx "zub_DIR:PATH=$prefix/lib/cmake/zub" "$work/ex/CMakeCache.txt" || fail "find_package(zub) found another package: $(grep zub_DIR "$work/ex/CMakeCache.txt")"
"$cmake" --build "$work/ex"
# CMake gives the program a RUNPATH to the imported library's folder: no LD_LIBRARY_PATH needed.
loads_installed "$work/ex/roundtrip" LD_LIBRARY_PATH=
check_example find_package "$work/ex/roundtrip" 8 16

echo "== the Pillow plugin from the prefix"
python_folder=$prefix/$(sed -n 's/^ZUB_PYTHON_MODULE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
if /usr/bin/python3 -c "import PIL" 2>/dev/null; then
    # Nothing from the build tree: the module must find the prefix's libzub.so.1 from its own place.
    python_environment=(env -u ZUB_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$python_folder" PYTHONDONTWRITEBYTECODE=1)
    if [ -n "$cflags" ]; then
        # The interpreter is not instrumented: the sanitizers' runtimes must be loaded before the library.
        python_environment+=(LD_PRELOAD="$("$cc" -print-file-name=libasan.so):$("$cc" -print-file-name=libubsan.so)"
                             ASAN_OPTIONS=detect_leaks=0)
    fi
    # The stream and the picture of the installed programs, from the first section, and a picture for
    # the installed zub and the plugin to code.
    mkdir "$work/python"
    cp "$work/installed/PIC.ZUB" "$work/installed/PIC.TGA" "$work/python/"
    "$make_sample" "$work/python/SOURCE.TGA" 133 97
    (cd "$work/python" && "$prefix/bin/zub" SOURCE.TGA 4 4 >/dev/null)
    (cd "$work/python" && "${python_environment[@]}" /usr/bin/python3 -c '
import ctypes.util, os, sys
from PIL import Image
def asked(name):
    sys.exit("the module looks for another libzub (find_library) beside its own")
ctypes.util.find_library = asked
import zub_pillow
maps = open("/proc/self/maps").read().split()
loaded = {os.path.realpath(p) for p in maps if os.path.basename(p).startswith("libzub.so")}
if loaded != {os.path.realpath(sys.argv[1])}:
    sys.exit("the module loads %s, not %s" % (sorted(loaded), sys.argv[1]))
with Image.open("PIC.ZUB") as stream, Image.open("PIC.TGA") as picture:
    if stream.format != "ZUB" or stream.size != picture.size or stream.tobytes() != picture.convert("RGB").tobytes():
        sys.exit("PIC.ZUB does not open to the picture unzub writes")
with Image.open("SOURCE.TGA") as source:
    source.save("PLUGIN.ZUB", block_size=4, colors=4)
' "$prefix/lib/libzub.so.1") || fail "the installed Pillow plugin failed"
    cmp "$work/python/SOURCE.ZUB" "$work/python/PLUGIN.ZUB" || fail "the installed Pillow plugin saves another stream"
else
    echo "skipped: no /usr/bin/python3 with PIL (python3-pil)"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all installed files there and working"
