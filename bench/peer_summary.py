#!/usr/bin/env python3
"""One line per workload from a run_peers.sh raw.tsv: how one emulator stands against the
fastest of the peer emulators and against the plain byte scan, both as the median over rounds
of ratios taken within the same round.

  bench/peer_summary.py RAW.tsv [--self balgin] [--scan scan] [--skip a,b]

Every peer in the file other than the emulator itself, the scan peers (names starting with
"scan") and the ones named by --skip (say, an older build of the emulator run alongside)
counts as a peer emulator.
"""

import argparse
import csv
import math
import statistics as st


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("raw")
    ap.add_argument("--self", dest="me", default="balgin")
    ap.add_argument("--scan", default="scan")
    ap.add_argument("--skip", default="")
    a = ap.parse_args()

    rows = list(csv.DictReader(open(a.raw), delimiter="\t"))
    val = {}
    for r in rows:
        v = float(r["mbps"])
        if not math.isnan(v) and v > 0:
            val[(r["round"], r["workload"], r["peer"])] = v
    wls = list(dict.fromkeys(r["workload"] for r in rows))
    names = list(dict.fromkeys(r["peer"] for r in rows))
    skip = set(filter(None, a.skip.split(",")))
    peers = [p for p in names if p != a.me and not p.startswith("scan") and p not in skip]
    rounds = sorted({r["round"] for r in rows}, key=int)

    print(f"| workload | {a.me} MB/s | fastest peer (most rounds) | x fastest peer | "
          f"x {a.scan} |")
    print("|---|---:|---|---:|---:|")
    for w in wls:
        mine, vs_best, vs_scan, best_names = [], [], [], []
        for r in rounds:
            me = val.get((r, w, a.me))
            if me is None:
                continue
            mine.append(me)
            others = [(val[(r, w, p)], p) for p in peers if (r, w, p) in val]
            if others:
                best, name = max(others)
                vs_best.append(me / best)
                best_names.append(name)
            if (r, w, a.scan) in val:
                vs_scan.append(me / val[(r, w, a.scan)])
        fmt = lambda xs, f: f.format(st.median(xs)) if xs else "n/a"
        top = max(set(best_names), key=best_names.count) if best_names else "n/a"
        print(f"| {w} | {fmt(mine, '{:.1f}')} | {top} | {fmt(vs_best, '{:.2f}')} | "
              f"{fmt(vs_scan, '{:.3f}')} |")


if __name__ == "__main__":
    main()
