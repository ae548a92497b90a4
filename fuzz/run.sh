#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from the
# committed seed corpus. Fails on any finding (crash, broken invariant, leak, timeout, out of memory);
# the reproducer is left in build/fuzz/findings/ and can be replayed with the target's plain replay
# program (build/*/fuzz/ktpnm_replay_TARGET FILE).
#
#   fuzz/run.sh [SECONDS_PER_TARGET]      (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz  # the fuzz preset's build directory
targets=(host_sequence header)

# The fuzz preset builds the targets with clang into build/fuzz.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p "$build/findings"

# Runs one target for the time given; its log says what it found.
fuzz_target() {
    local target=$1
    # The fuzzer adds what it finds to a scratch corpus, never to the committed seeds.
    local work="$build/corpus/$target"
    mkdir -p "$work"
    "$build/fuzz/ktpnm_fuzz_$target" "$work" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/$target-" -print_final_stats=1 >"$build/$target.log" 2>&1
}

# The targets run side by side, one a core, so that the stage takes the time of one target on a
# machine of two cores or more; each is then reported in turn.
pids=()
for target in "${targets[@]}"; do
    echo "== fuzzing $target for ${seconds}s"
    fuzz_target "$target" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log="$build/$target.log"
    if ! wait "${pids[$i]}"; then
        tail -n 60 "$log"
        echo "fuzz target $target: FINDING (log: $log)"
        failed=1
        continue
    fi
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
    echo "fuzz target $target: no finding; ${execs:-?} runs, ${rate:-?} exec/s, cov: ${coverage:-?} edges, ft: ${features:-?}"
done
exit "$failed"
