#!/bin/sh
# Builds the bridge fuzzer with a clang that can compile the program's C++ and runs it for a
# few seconds from the seeds. Exit 77 (skipped) when no such clang is installed.
# Usage: run_fuzzer.sh <source dir> <build dir> <seconds>
set -eu
source_dir=$1
build_dir=$2
seconds=$3
src="$source_dir/app/src"
sources="$source_dir/app/tests/platform/webshell/fuzz/bridge_fuzzer.cpp
$src/platform/webshell/bridge_message.cpp
$src/platform/webshell/command_call.cpp
$src/platform/json/json.cpp"

# Clang 16 implements what libstdc++ 12's <expected> needs but still announces concepts as
# incomplete, which hides std::expected; the macro tells the library the truth.
flags="-std=c++2b -Wno-builtin-macro-redefined -D__cpp_concepts=202002L -I$src"

compiler=
for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
    if command -v "$candidate" >/dev/null 2>&1; then
        compiler=$candidate
        break
    fi
done
if [ -z "$compiler" ]; then
    echo "no clang++ 16 or later: skipped"
    exit 77
fi

out="$build_dir/fuzz"
mkdir -p "$out/corpus" "$out/objects"
# One object per source, built side by side; kept while the sources and headers are older.
objects=
pids=
for source in $sources; do
    object="$out/objects/$(basename "$source" .cpp).o"
    objects="$objects $object"
    if [ ! -f "$object" ] || [ -n "$(find "$source_dir/app/src" "$source_dir/app/tests/platform/webshell/fuzz" \
        -newer "$object" \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ]; then
        # shellcheck disable=SC2086
        "$compiler" $flags -g -O1 -fsanitize=fuzzer,address,undefined \
            -fno-sanitize-recover=undefined -c "$source" -o "$object" &
        pids="$pids $!"
    fi
done
for pid in $pids; do
    wait "$pid"
done
# shellcheck disable=SC2086
"$compiler" -fsanitize=fuzzer,address,undefined $objects -o "$out/bridge_fuzzer"
exec "$out/bridge_fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
    -print_final_stats=1 "$out/corpus" "$source_dir/app/tests/platform/webshell/fuzz/seeds"
