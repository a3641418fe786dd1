#!/bin/sh
# Builds the Markdown, bases expression, board and page-heading fuzzers (not part of the main build): fuzz/build.sh [OUT_DIR]
# Run one with, for example: OUT/markdown_fuzz -max_total_time=300 -max_len=4096 CORPUS_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
CXX=${CXX:-clang++-14}
# shellcheck disable=SC2046
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/fuzz/markdown_fuzz.cpp" "$root"/core/markdown/*.cpp \
    $(pkg-config --cflags --libs icu-uc) -o "$out/markdown_fuzz"
# shellcheck disable=SC2046
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/fuzz/canvas_fuzz.cpp" "$root"/core/board/json.cpp "$root"/core/canvas/format.cpp \
    "$root"/core/canvas/ink.cpp "$root"/core/error.cpp "$root"/core/text/*.cpp \
    $(pkg-config --cflags --libs icu-uc icu-i18n) -o "$out/canvas_fuzz"
echo "$out/markdown_fuzz"
# shellcheck disable=SC2046
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -DFMT_HEADER_ONLY \
    -I"$root" "$root/fuzz/bases_fuzz.cpp" "$root"/core/bases/*.cpp "$root"/core/text/unicode.cpp "$root"/core/text/trim.cpp \
    "$root"/core/time/civil.cpp "$root"/core/time/offset.cpp "$root"/core/regex/regex.cpp "$root"/core/error.cpp \
    "$root"/core/platform/clock.cpp "$root"/core/platform/random.cpp \
    $(pkg-config --cflags --libs icu-uc icu-i18n libpcre2-8) -o "$out/bases_fuzz"
echo "$out/bases_fuzz"
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/fuzz/headings_fuzz.cpp" "$root/pages/publish/headings.cpp" -o "$out/headings_fuzz"
echo "$out/headings_fuzz"
echo "$out/canvas_fuzz"
