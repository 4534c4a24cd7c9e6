#!/usr/bin/env bash
# A long fuzzing run: every target, on all cores but two, for HOURS hours in
# all, each target's share of the core time by its weight and spread over its
# fuzzers (fuzz/targets.sh), with corpora that persist between runs in a
# folder outside the repository. A target that finds something has its input
# kept and goes on for the rest of its time. At the end each corpus is
# minimised (libFuzzer's -merge=1) together with the committed one into
# fuzz/corpus/<target>/, and a summary (also FOLDER/summary.txt) gives each
# target's inputs run, inputs per second, coverage and committed corpus.
#   fuzz/long.sh HOURS [FOLDER]     (FOLDER: default ~/.cache/zeb-fuzz)
# ZEB_FUZZ_JOBS sets the number of fuzzers run at once, ZEB_FUZZ_CORES a CPU
# list (taskset's, e.g. 0-6) the fuzzers are pinned to, which also sets the
# number run at once unless ZEB_FUZZ_JOBS is given; ZEB_FUZZ_TARGETS a list
# of the targets to run (default: all); ZEB_FUZZ_WORKERS the fuzzers each of
# them gets (default: fuzz_workers in targets.sh); ZEB_JOBS the build jobs.
# ZEB_FUZZ_CORPUS_KB is the most a committed corpus may hold (default 3072);
# a larger merge is cut down by fuzz/trim_corpus.py to the inputs that add
# most per byte.
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:?usage: fuzz/long.sh HOURS [FOLDER]}
root=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/zeb-fuzz}
source fuzz/targets.sh
fuzz_build

cores=$(nproc)
pin=()
if [ -n "${ZEB_FUZZ_CORES:-}" ]; then
    pin=(taskset -c "$ZEB_FUZZ_CORES")
    # The number of CPUs in the list: 0-6,9 is 8.
    cores=$(awk -v list="$ZEB_FUZZ_CORES" 'BEGIN {
        n = split(list, parts, ",")
        for (i = 1; i <= n; ++i) {
            if (split(parts[i], range, "-") == 2) { c += range[2] - range[1] + 1 } else { ++c }
        }
        print c }')
    jobs=${ZEB_FUZZ_JOBS:-$cores}
else
    jobs=${ZEB_FUZZ_JOBS:-$((cores > 3 ? cores - 2 : 1))}
fi
budget_kb=${ZEB_FUZZ_CORPUS_KB:-3072}
mkdir -p "$root/logs" "$root/artifacts"
# The conversion target writes its files here, in memory where there is
# a tmpfs. A run that is ended leaves it behind: its fuzzers may go on a
# moment, and without the folder their file conversions would fail (a
# false finding). A later run removes those of runs that are gone.
scratch="$root/tmp"
if [ -d /dev/shm ]; then
    for old in /dev/shm/zeb-fuzz-*; do
        if [ -d "$old" ] && ! kill -0 "${old##*-}" 2>/dev/null; then
            rm -rf "$old"
        fi
    done
    scratch=/dev/shm/zeb-fuzz-$$
fi
mkdir -p "$scratch"

# The targets of this run: every one, or those ZEB_FUZZ_TARGETS names.
targets=("${fuzz_targets[@]}")
if [ -n "${ZEB_FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$ZEB_FUZZ_TARGETS"
    for target in "${targets[@]}"; do
        [[ " ${fuzz_targets[*]} " == *" $target "* ]] || {
            echo "long.sh: no fuzz target $target" >&2
            exit 2
        }
    done
fi

# Each target's share cut into one slot per fuzzer it gets; the slots go,
# longest first, onto the core whose queue ends soonest; each core's queue
# then fills HOURS, its slots in the ratio of their parts (so no core idles
# while the fullest queue ends). Each line of the plan is one core's queue:
# target, worker, seconds, ...
plan=$(for target in "${targets[@]}"; do
    workers=${ZEB_FUZZ_WORKERS:-$(fuzz_workers "$target")}
    for ((k = 1; k <= workers; ++k)); do
        echo "$target $k $(fuzz_weight "$target") $workers"
    done
done | awk -v lanes="$jobs" -v seconds="$(awk -v h="$hours" 'BEGIN { print h * 3600 }')" '
    { name[NR] = $1; worker[NR] = $2; parts[NR] = $3 / $4 }
    END {
        for (i = 1; i <= NR; ++i) { order[i] = i }
        for (i = 2; i <= NR; ++i) {   # longest first
            for (j = i; j > 1 && parts[order[j]] > parts[order[j - 1]]; --j) {
                t = order[j]; order[j] = order[j - 1]; order[j - 1] = t
            }
        }
        for (i = 1; i <= NR; ++i) {
            best = 1
            for (l = 2; l <= lanes; ++l) { if (load[l] < load[best]) best = l }
            load[best] += parts[order[i]]
            queue[best] = queue[best] " " order[i]
        }
        for (l = 1; l <= lanes; ++l) {
            if (queue[l] == "") continue
            n = split(queue[l], slots, " ")
            line = ""
            for (s = 1; s <= n; ++s) {
                i = slots[s]
                # No blank at the end: xargs -L would join the next line on.
                line = line (s > 1 ? " " : "") \
                    sprintf("%s %d %d", name[i], worker[i], seconds * parts[i] / load[l])
            }
            print line
        }
    }')

run_target() {
    local target=$1 worker=$2 seconds=$3
    local corpus="$root/corpus/$target" log="$root/logs/$target.worker$worker.log"
    mkdir -p "$corpus"
    local end=$((SECONDS + seconds))
    while [ $SECONDS -lt $((end - 5)) ]; do
        # shellcheck disable=SC2046
        # shellcheck disable=SC2086
        TMPDIR="$scratch" $ZEB_FUZZ_PIN ./build-fuzz/fuzz_$target -max_total_time=$((end - SECONDS)) \
            -timeout=10 -rss_limit_mb=2048 $(fuzz_options "$target") \
            -artifact_prefix="$root/artifacts/$target-" -print_final_stats=1 \
            "$corpus" "fuzz/corpus/$target" >>"$log" 2>&1 || {
            # 72: stopped by a signal (a target can be restarted with a
            # new build by ending its fuzzer); otherwise a finding.
            local status=$?
            if [ "$status" -eq 72 ]; then
                echo "== $target: stopped, going on" | tee -a "$log"
            else
                echo "== $target: a finding (status $status), kept in $root/artifacts/" |
                    tee -a "$log"
            fi
        }
    done
}
# One core's queue: its slots one after the other.
run_queue() {
    while [ $# -ge 3 ]; do
        run_target "$1" "$2" "$3"
        shift 3
    done
}
export -f run_target run_queue fuzz_options
export root scratch
ZEB_FUZZ_PIN="${pin[*]}"
export ZEB_FUZZ_PIN

echo "== $hours h on $jobs cores of $cores, corpora in $root"
rm -f "$root/logs/"*.log
echo "$plan"
echo "$plan" | xargs -P "$jobs" -L 1 bash -c 'run_queue "$0" "$@"'

echo "== minimising the corpora into fuzz/corpus/ (at most $budget_kb KB each)"
for target in "${targets[@]}"; do
    merged="$root/merged/$target"
    control="$root/merged/$target.control"
    rm -rf "$merged" "$merged.trimmed" "$control" && mkdir -p "$merged"
    # shellcheck disable=SC2046
    TMPDIR="$scratch" ./build-fuzz/fuzz_$target -merge=1 -merge_control_file="$control" \
        $(fuzz_options "$target") -timeout=10 -rss_limit_mb=2048 \
        "$merged" "fuzz/corpus/$target" "$root/corpus/$target" \
        >"$root/logs/$target.merge.log" 2>&1
    if [ "$(du -sk "$merged" | cut -f1)" -gt "$budget_kb" ]; then
        # Inputs chosen by the features they add per byte, within the budget.
        echo "$target: $(python3 fuzz/trim_corpus.py "$control" "$budget_kb" "$merged.trimmed")"
        merged="$merged.trimmed"
    fi
    if [ -n "$(ls -A "$merged")" ]; then
        # The named seeds (made by make_seeds.py and the fixture scripts;
        # scripts/memcheck.sh runs two of them) stay; the inputs of earlier
        # runs, named by their SHA-1, give way to the new merge, less those
        # that are a named seed again.
        find "fuzz/corpus/$target" -maxdepth 1 -type f -regextype posix-extended \
            -regex '.*/[0-9a-f]{40}' -delete
        cp "$merged"/* "fuzz/corpus/$target/"
        find "fuzz/corpus/$target" -maxdepth 1 -type f ! -name '.*' -regextype posix-extended \
            ! -regex '.*/[0-9a-f]{40}' -exec sha1sum {} + | while read -r sum _; do
            rm -f "fuzz/corpus/$target/$sum"
        done
    fi
done

rm -rf "$scratch"

summary="$root/summary.txt"
{
    printf '%-14s %12s %9s %7s %7s %7s %9s\n' target inputs "inputs/s" edges features files KB
    for target in "${targets[@]}"; do
        logs=("$root/logs/$target".worker*.log)
        inputs=$(awk '/stat::number_of_executed_units/ { n += $2 } END { print n + 0 }' "${logs[@]}")
        seconds=$(awk '/stat::number_of_executed_units/ { u = $2 }
                       /stat::average_exec_per_sec/ { if ($2 > 0) s += u / $2 }
                       END { printf "%d", s }' "${logs[@]}")
        rate=$([ "$seconds" -gt 0 ] && echo $((inputs / seconds)) || echo 0)
        # The coverage of the worker that ended with the most.
        last=$(grep -hE '#[0-9]+[[:space:]]+DONE' "${logs[@]}" |
            sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/p' | sort -n | tail -n 1 || true)
        edges=${last% *}
        features=${last#* }
        files=$(find "fuzz/corpus/$target" -maxdepth 1 -type f ! -name '.*' | wc -l)
        kb=$(du -sk "fuzz/corpus/$target" | cut -f1)
        printf '%-14s %12s %9s %7s %7s %7s %9s\n' "$target" "$inputs" "$rate" "${edges:-?}" \
            "${features:-?}" "$files" "$kb"
    done
    findings=$(find "$root/artifacts" -type f | wc -l)
    echo "findings kept in $root/artifacts: $findings"
} | tee "$summary"
