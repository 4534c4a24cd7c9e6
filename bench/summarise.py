#!/usr/bin/env python3
"""Turns the JSON of a zeb_bench run into the Markdown tables of bench/README.md.

    zeb_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \\
        --benchmark_out=run.json --benchmark_out_format=json
    bench/summarise.py run.json

With repetitions the medians are used (and the coefficient of variation is
shown); without, the single runs. Four tables: the stages, the whole
conversions on the testsrc2 fixtures, the photographic fixtures side by side
with the peer (and the ratios against the targets), and PNG export.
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


def load(path):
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
    return chosen, spread


def ns_of(r):
    return r["real_time"] * UNIT_NS[r["time_unit"]]


PHOTOS = ["photo625", "photo625w", "photo525", "photo525w", "pan625f3", "pan625"]


def main(path):
    chosen, spread = load(path)

    def cv(name):
        return f"{spread[name]:.1f}%" if name in spread else ""

    stage_rows, frame_rows = [], []
    # Random interleaving reports benchmarks in any order: by name here.
    for name, r in sorted(chosen.items()):
        if name.startswith(("BM_Photo", "BM_Png", "BM_PeerPng")):
            continue
        ns = ns_of(r)
        items = r.get("items_per_second", 0.0)
        source = r.get("bytes_per_second", 0.0) / 1e6
        if "frame" in r:
            stage_rows.append(
                f"| {name} | {duration(ns)} | {duration(r['frame'] * 1e9)} | "
                f"{r['frames/s']:.0f} | {rate(items)}/s | {source:.1f} MB/s | {cv(name)} |")
        else:
            frame_rows.append(
                f"| {name} | {duration(ns)} | {items:.0f} | {source:.1f} MB/s | {cv(name)} |")

    print("| Benchmark | per iteration | per frame | frames/s | items/s | source bytes/s | cv |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(stage_rows))
    print()
    print("| Benchmark | per frame | frames/s | source bytes/s | cv |")
    print("|---|---|---|---|---|")
    print("\n".join(frame_rows))

    # Photographs: one row per fixture, ms per frame.
    columns = [
        ("CNVDV mode 0", "BM_PhotoCnvdv/{}_mode0"),
        ("CNVDV mode 2", "BM_PhotoCnvdv/{}_mode2"),
        ("CNVDV mode 3", "BM_PhotoCnvdv/{}_mode3"),
        ("decode", "BM_PhotoDecode/{}"),
        ("planes to BMP bytes", "BM_PhotoBmpBytes/{}"),
        ("convertBytes", "BM_PhotoConvertBytes/{}"),
        ("peer decode", "BM_PhotoPeerDecode/{}"),
        ("peer decode + scale", "BM_PhotoPeerDecodeScale/{}"),
    ]
    print()
    print("| fixture | " + " | ".join(c[0] for c in columns) + " |")
    print("|---|" + "---|" * len(columns))
    for label in PHOTOS:
        cells = []
        for _, pattern in columns:
            r = chosen.get(pattern.format(label))
            cells.append(f"{ns_of(r) / 1e6:.3f}" if r else "")
        if any(cells):
            print(f"| {label} | " + " | ".join(cells) + " |")

    ratios = [
        ("CNVDV / peer decode+scale (≤ 1.0; 0.7)", "BM_PhotoCnvdv/{}_mode0",
         "BM_PhotoPeerDecodeScale/{}", 1.0),
        ("decode / peer decode (≤ 0.8)", "BM_PhotoDecode/{}", "BM_PhotoPeerDecode/{}", 0.8),
        ("convertBytes / peer decode+scale", "BM_PhotoConvertBytes/{}",
         "BM_PhotoPeerDecodeScale/{}", None),
        ("mode 2 / mode 0 (≤ 1.25)", "BM_PhotoCnvdv/{}_mode2", "BM_PhotoCnvdv/{}_mode0", 1.25),
        ("mode 3 / mode 0 (≤ 1.25)", "BM_PhotoCnvdv/{}_mode3", "BM_PhotoCnvdv/{}_mode0", 1.25),
    ]
    print()
    print("| fixture | " + " | ".join(r[0] for r in ratios) + " |")
    print("|---|" + "---|" * len(ratios))
    for label in PHOTOS:
        cells = []
        for _, a, b, target in ratios:
            ra, rb = chosen.get(a.format(label)), chosen.get(b.format(label))
            if not ra or not rb:
                cells.append("")
                continue
            value = ns_of(ra) / ns_of(rb)
            mark = "" if target is None else (" met" if value <= target else " not met")
            cells.append(f"{value:.2f}{mark}")
        if any(cells):
            print(f"| {label} | " + " | ".join(cells) + " |")

    # PNG export.
    png = sorted((n, r) for n, r in chosen.items() if n.startswith(("BM_Png/", "BM_PeerPng/")))
    if png:
        print()
        print("| Benchmark | per picture | file bytes | cv |")
        print("|---|---|---|---|")
        for name, r in png:
            print(f"| {name} | {ns_of(r) / 1e6:.2f} ms | {r.get('png_bytes', 0):.0f} | {cv(name)} |")
        print()
        print("| picture | ours (default) | peer | time ratio (≤ 0.5) | our bytes | peer bytes "
              "| size ratio (≤ 1.0) | libpng as dvstill calls it (Paeth, RLE) |")
        print("|---|---|---|---|---|---|---|---|")
        for label in PHOTOS:
            ours = chosen.get(f"BM_Png/{label}/default")
            peer = chosen.get(f"BM_PeerPng/{label}")
            simple = chosen.get(f"BM_Png/{label}/libpng_paeth_l6_s3")
            if not ours or not peer:
                continue
            t = ns_of(ours) / ns_of(peer)
            s = ours["png_bytes"] / peer["png_bytes"]
            extra = (f"{ns_of(simple) / 1e6:.1f} ms, {simple['png_bytes']:.0f} B"
                     if simple else "")
            print(f"| {label} | {ns_of(ours) / 1e6:.2f} ms | {ns_of(peer) / 1e6:.2f} ms | "
                  f"{t:.2f} {'met' if t <= 0.5 else 'not met'} | {ours['png_bytes']:.0f} | "
                  f"{peer['png_bytes']:.0f} | {s:.3f} {'met' if s <= 1.0 else 'not met'} | "
                  f"{extra} |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: summarise.py RUN.json")
    main(sys.argv[1])
