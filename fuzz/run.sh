#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UBSan in build-fuzz/ and runs each for
# SECONDS (default 20) from its seed corpus in fuzz/corpus/<name>/. New inputs go to
# build-fuzz/corpus/<name>/ (the seeds stay as committed); a crashing input is saved as
# build-fuzz/crashes/<name>-crash-… and reproduced with: build-fuzz/fuzz/fuzz_<name> <that file>.
# Every target runs even when an earlier one failed; the script fails when any did.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

names=()
for source in fuzz/*_fuzz.cpp; do
  stem="$(basename "$source" .cpp)"
  names+=("${stem%_fuzz}")
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKADRELLO_FUZZ=ON \
  -DKADRELLO_BUILD_TESTS=OFF -DKADRELLO_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${names[@]/#/fuzz_}"

# The targets that read from a path write each input to a scratch folder: keep it in memory.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export LSAN_OPTIONS="suppressions=$PWD/tools/leak-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p build-fuzz/crashes
failed=()
for name in "${names[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  log="build-fuzz/fuzz_$name.log"
  echo "fuzz_$name: ${seconds} s"
  # -timeout bounds one input (a picture near the size limit takes seconds under the sanitizers);
  # the limits leave room for the largest picture the reader accepts.
  if ! "build-fuzz/fuzz/fuzz_$name" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -malloc_limit_mb=2048 \
      -artifact_prefix="build-fuzz/crashes/$name-" -print_final_stats=1 >"$log" 2>&1; then
    failed+=("$name")
    tail -n 60 "$log"
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in build-fuzz/crashes/)"
  exit 1
fi
