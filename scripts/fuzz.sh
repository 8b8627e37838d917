#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan) and runs each for
# SECONDS (default 30), one after another, starting from its seed corpus in
# fuzz/corpus/<target>/. New inputs go to build/fuzz/corpus/<target>/, never into the tree;
# a crash leaves its input in build/fuzz/artifacts/ and fails the script. Add such an input
# to fuzz/corpus/<target>/ once fixed: every run replays the corpus first.
# MPTOOL_FUZZ_JOBS=N runs N processes per target (default 1); MPTOOL_FUZZ_SEED=S starts
# libFuzzer's random choices from S (default: a new seed every run). Prints per target the
# runs made and the coverage reached.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
jobs=${MPTOOL_FUZZ_JOBS:-1}
targets=(profile_fuzzer hex_file_fuzzer protocol_fuzzer report_descriptor_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

out=build/fuzz
mkdir -p "$out/artifacts" "$out/logs"
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  log="$out/logs/$target.log"
  echo "=== fuzz $target for ${seconds}s"
  # The targets report rejected files on standard error; the log keeps it out of the way.
  # -jobs makes libFuzzer write fuzz-N.log files of its own, so it is given only when asked.
  parallel=()
  if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
  if [ -n "${MPTOOL_FUZZ_SEED:-}" ]; then parallel+=(-seed="$MPTOOL_FUZZ_SEED"); fi
  if ! "$out/fuzz/$target" "$out/corpus/$target" "fuzz/corpus/$target" \
      -max_total_time="$seconds" "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$target-" >"$log" 2>&1; then
    echo "!!! $target failed; the end of its log ($log):"
    tail -n 40 "$log"
    failed=1
    continue
  fi
  if [ "$jobs" -gt 1 ]; then cat fuzz-*.log >>"$log" 2>/dev/null && rm -f fuzz-*.log; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  echo "$target: $runs runs, final $cov"
done
exit $failed
