#!/usr/bin/env bash
# Runs one libFuzzer target for a given time on a working copy of its seed corpus and prints
# how many inputs it executed. A crash, leak or sanitizer report fails the run; libFuzzer keeps
# the input that caused it beside the working corpus.
# run-fuzz-target.sh TARGET SECONDS WORK_CORPUS SEED_CORPUS
set -euo pipefail
target=$1 seconds=$2 work=$3 seeds=$4
mkdir -p "$work"
log=$work.log
if ! "$target" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
     -artifact_prefix="$work-" "$work" "$seeds" >"$log" 2>&1; then
  tail -n 60 "$log"
  exit 1
fi
echo "$(basename "$target"): $(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') executions in ${seconds} s"
