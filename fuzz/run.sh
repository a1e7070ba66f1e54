#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and runs each for a while, one
# after another, over its committed seeds. New inputs and any crash stay in the build folder.
#   fuzz/run.sh [BUILD_FOLDER] [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-fuzz}")
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja
fi
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  # Every target the build made (fuzz/targets.cmake lists them).
  for bin in "$build"/bin/fuzz_*; do targets+=("${bin##*/fuzz_}"); done
fi

failed=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/crashes"
  echo "== fuzz_$target for ${seconds}s"
  dict=()
  [[ -f "fuzz/$target.dict" ]] && dict=(-dict="$PWD/fuzz/$target.dict")
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$build/crashes/$target-" "$build/corpus/$target" "$PWD/fuzz/corpus/$target" \
      2>"$build/fuzz_$target.log"; then
    failed+=("$target")
    tail -n 60 "$build/fuzz_$target.log"
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
    "$build/fuzz_$target.log" | tr '\n' ' ' || true
  echo
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a crash"
