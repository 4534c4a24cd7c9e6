#!/usr/bin/env python3
"""Keeps a minimised corpus within a size budget.

libFuzzer's -merge=1 keeps every input that adds a feature, which for
targets of 100-300 KB inputs can be tens of megabytes. This reads the merge's
control file (-merge_control_file), where each input's features are listed,
and picks inputs greedily by the features they add per byte until the budget
is spent.

  fuzz/trim_corpus.py CONTROL_FILE BUDGET_KB OUT_DIR
"""
import heapq
import os
import shutil
import sys


def read_control(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    count = int(lines[0])
    files = lines[2:2 + count]
    features = {}
    sizes = {}
    for line in lines[2 + count:]:
        parts = line.split()
        if len(parts) >= 2 and parts[0] == "STARTED":
            sizes[int(parts[1])] = int(parts[2]) if len(parts) > 2 else 0
        elif parts and parts[0] == "FT":
            features[int(parts[1])] = set(int(x) for x in parts[2:])
    return files, features, sizes


def main():
    control, budget_kb, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    files, features, sizes = read_control(control)
    budget = budget_kb * 1024

    def size_of(i):
        return max(1, sizes.get(i) or os.path.getsize(files[i]))

    # Lazy greedy: an input's gain per byte only falls as others are chosen,
    # so a stale score is an upper bound and is refreshed when it comes up.
    covered = set()
    chosen = []
    used = 0
    heap = [(-len(features[i]) / size_of(i), i) for i in features if os.path.exists(files[i])]
    heapq.heapify(heap)
    while heap:
        score, i = heapq.heappop(heap)
        gain = len(features[i] - covered) / size_of(i)
        if gain <= 0 or used + size_of(i) > budget:
            continue
        if heap and gain < -heap[0][0]:
            heapq.heappush(heap, (-gain, i))
            continue
        chosen.append(i)
        covered |= features[i]
        used += size_of(i)
    os.makedirs(out, exist_ok=True)
    for i in chosen:
        shutil.copy(files[i], os.path.join(out, os.path.basename(files[i])))
    everything = set().union(*features.values()) if features else set()
    print("%d inputs, %d KB, %d of %d features" %
          (len(chosen), used // 1024, len(covered), len(everything)))


if __name__ == "__main__":
    main()
