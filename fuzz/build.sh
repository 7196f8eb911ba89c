#!/usr/bin/env bash
# Builds and runs the fuzz targets with libFuzzer (clang, libclang-rt-14-dev).
#
#   fuzz/build.sh [SECONDS]    each target for SECONDS (default 60)
#
# New inputs go to a scratch folder; fuzz/corpus keeps only a few seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$here")
sources=("$here"/listener/{tone_detector,pattern_decoder,sample_format,wav_reader}.cpp)
for target in wav_listener samples; do
  clang++ "${flags[@]}" "$here/fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$out/$target"
  mkdir -p "$out/corpus-$target"
  seeds=()
  [ "$target" = wav_listener ] && seeds=("$here/fuzz/corpus/wav")
  echo "== $target for ${seconds}s"
  "$out/$target" -max_total_time="$seconds" -rss_limit_mb=512 -max_len=65536 -print_final_stats=1 \
    "$out/corpus-$target" "${seeds[@]}" 2>&1 | grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|crash-|timeout-|oom-' || true
done
