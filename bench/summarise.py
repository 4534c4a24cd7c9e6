#!/usr/bin/env python3
"""Turns the JSON of a zeb_bench run into the Markdown tables of bench/README.md.

    zeb_bench --benchmark_repetitions=5 --benchmark_out=run.json --benchmark_out_format=json
    bench/summarise.py run.json

With repetitions the medians are used (and the coefficient of variation is
shown); without, the single runs.
"""
import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def duration(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.0f} ns"


def rate(value):
    for factor, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g}{suffix}"
    return f"{value:.3g}"


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    repeated = any(r.get("run_type") == "aggregate" for r in runs)
    chosen, spread = {}, {}
    for r in runs:
        name = r["run_name"]
        if r.get("error_occurred"):
            continue
        if repeated:
            if r.get("aggregate_name") == "median":
                chosen[name] = r
            elif r.get("aggregate_name") == "cv":
                spread[name] = r["real_time"] * 100
        elif r.get("run_type") != "aggregate":
            chosen[name] = r

    stage_rows, frame_rows = [], []
    for name, r in chosen.items():
        ns = r["real_time"] * UNIT_NS[r["time_unit"]]
        items = r.get("items_per_second", 0.0)
        source = r.get("bytes_per_second", 0.0) / 1e6
        cv = f"{spread[name]:.1f}%" if name in spread else ""
        if "frame" in r:
            stage_rows.append(
                f"| {name} | {duration(ns)} | {duration(r['frame'] * 1e9)} | "
                f"{r['frames/s']:.0f} | {rate(items)}/s | {source:.1f} MB/s | {cv} |")
        else:
            frame_rows.append(
                f"| {name} | {duration(ns)} | {items:.0f} | {source:.1f} MB/s | {cv} |")

    print("| Benchmark | per iteration | per frame | frames/s | items/s | source bytes/s | cv |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(stage_rows))
    print()
    print("| Benchmark | per frame | frames/s | source bytes/s | cv |")
    print("|---|---|---|---|---|")
    print("\n".join(frame_rows))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: summarise.py RUN.json")
    main(sys.argv[1])
