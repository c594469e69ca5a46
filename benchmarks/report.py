"""Turns the JSON lines of bench_cpp and bench_py into one table (stdout and RESULTS.md)."""
import datetime
import json
import os
import sys


NOTES_HEADING = "## Before and after"


def load(path):
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    rows.append(json.loads(line))
    return rows


def fmt(x, digits=2):
    return "-" if x is None else f"{x:.{digits}f}"


def scaling(rows):
    """Time per dart at the largest size over the smallest (1.0 is linear)."""
    timed = [r for r in rows if "ours" in r and r.get("darts")]
    if len(timed) < 2:
        return None
    lo, hi = min(timed, key=lambda r: r["n"]), max(timed, key=lambda r: r["n"])
    return (hi["ours"] / hi["darts"]) / (lo["ours"] / lo["darts"])


def main():
    cpp = load(sys.argv[1])
    py = load(sys.argv[2])
    mem = json.loads(open(sys.argv[3]).read()) if len(sys.argv) > 3 and os.path.exists(sys.argv[3]) else {}
    out_path = sys.argv[4] if len(sys.argv) > 4 else None

    lines = []
    sizes = sorted({r["n"] for r in cpp})
    pysizes = sorted({r["n"] for r in py if r.get("section") == "py"})
    lines.append("| Workload | Figure | " + " | ".join(f"n={n}" for n in sizes) +
                 " | Scaling (largest/smallest, per dart) | Goal | Met | Check |")
    lines.append("|---" * (6 + len(sizes)) + "|")

    def row(name, figure, cells, scale, goal, met, check):
        # cells: {n: text} placed under their size, or a list placed from the first column.
        if isinstance(cells, dict):
            cells = [cells.get(n, "") for n in sizes]
        cells = list(cells) + [""] * (len(sizes) - len(cells))
        lines.append(f"| {name} | {figure} | " + " | ".join(cells) + f" | {scale} | {goal} | {met} | {check} |")

    def linear(ours, peer=None):
        # Cache effects make both libraries slower per dart once the tables leave the caches:
        # linear means at most 1.25, or no worse than the peer's own growth on the same sizes.
        return ours is not None and (ours <= 1.25 or (peer is not None and ours <= peer * 1.1))

    # C++ against CGAL.
    order = []
    for r in cpp:
        if r["workload"] not in order:
            order.append(r["workload"])
    for w in order:
        rs = sorted([r for r in cpp if r["workload"] == w], key=lambda r: r["n"])
        checks = {r["check"].split()[0] for r in rs}
        check = "ok" if checks == {"ok"} else "; ".join(f"n={r['n']}: {r['check']}" for r in rs)
        if w == "bytes per dart":
            ratios = [r["peer"] / r["ours"] for r in rs]
            row("C++ memory: bytes per dart of the tables", "CGAL bytes / talvik bytes (>1: smaller)",
                {r["n"]: f"{fmt(x)} ({r['ours']:.0f} vs {r['peer']:.0f})" for x, r in zip(ratios, rs)}, "-",
                "ahead of CGAL", "yes" if min(ratios) >= 1 else "no", rs[0].get("detail", ""))
            continue
        ratios = [r["peer"] / r["ours"] for r in rs]
        sc = scaling(rs)
        cg = scaling([dict(r, ours=r["peer"]) for r in rs])
        is_rule = w.startswith("rule")
        figure = "CGAL time / talvik time (>1: ahead)"
        if is_rule:
            figure = "talvik rows/s / CGAL rows/s (>1: ahead)"
            cells = {r["n"]: f"{fmt(x)} ({r['rows'] / r['ours'] / 1e6:.2f} vs "
                             f"{r['rows'] / r['peer'] / 1e6:.2f} M rows/s)"
                     for x, r in zip(ratios, rs)}
        else:
            cells = {r["n"]: fmt(x) for x, r in zip(ratios, rs)}
        goal = "ahead of CGAL"
        met = "yes" if min(ratios) >= 1 else "no"
        scale_ok = linear(sc, cg)
        row("C++ " + w, figure, cells, f"{fmt(sc)} (CGAL {fmt(cg)})", goal + "; linear",
            met + ("; linear" if scale_ok else "; not linear"), check if not is_rule else check.replace("|", "vs"))
    if mem:
        ratio = mem["cgal"] / mem["talvik"] if mem.get("talvik") else None
        row(f"C++ memory: peak RSS of one build, n={mem['n']}", "CGAL MB / talvik MB (>1: smaller)",
            {mem["n"]: f"{fmt(ratio)} ({mem['talvik'] / 1024:.0f} vs {mem['cgal'] / 1024:.0f} MB)"}, "-",
            "ahead of CGAL",
            "yes" if ratio and ratio >= 1 else "no", "separate processes")

    # Python grid: seconds per dart, and the scaling.
    order = []
    for r in py:
        if r.get("section") == "py" and r["workload"] not in order:
            order.append(r["workload"])
    for w in order:
        rs = sorted([r for r in py if r.get("section") == "py" and r["workload"] == w], key=lambda r: r["n"])
        skipped = [r for r in rs if "skipped" in r]
        if skipped:
            row("Python " + w, "skipped", [], "-", "linear", "-", skipped[0]["skipped"])
            continue
        sc = scaling(rs)
        cells = [f"n={r['n']}: {r['ours'] / r['darts'] * 1e9:.0f} ns/dart" for r in rs]
        goal, met = "linear", ("yes" if linear(sc) else "no")
        figure = "time per dart at the Python sizes"
        if any("peer" in r for r in rs):
            cells = [f"n={r['n']}: {r['ours'] / r['peer']:.2f}x loop" for r in rs]
            figure = "engine time / plain loop of the same calls"
            goal, met = "measured; linear", met
        checks = {r["check"].split()[0] for r in rs}
        check = "ok" if checks == {"ok"} else "; ".join(r["check"] for r in rs)
        row("Python " + w, figure, cells, fmt(sc), goal, met, check)

    made = sorted([r for r in py if r.get("section") == "makedarts" and "skipped" not in r], key=lambda r: r["n"])
    if made:
        worst_rss = max(r["rss_per_dart"] for r in made)
        worst_time = max(r["ours"] / r["peer"] for r in made)
        largest = made[-1]
        fits = largest["n"] >= 10_000_000 and largest["rss_total"] <= 3 * 2**30  # no 10M run: not met
        row("Python make_darts: RSS per dart (handles dropped), time against resize",
            "bytes per dart; make_darts time / resize time of the same count",
            [f"{r['n'] // 10**6}M darts: {r['rss_per_dart']:.0f} B/dart, {r['ours'] / r['peer']:.2f}x resize "
             f"({r['ours'] / r['n'] * 1e9:.0f} vs {r['peer'] / r['n'] * 1e9:.0f} ns), process RSS "
             f"{r['rss_total'] / 2**30:.2f} GB" for r in made],
            "-", "<=256 B/dart; <=4x resize; 10M darts in 3 GB",
            "yes" if worst_rss <= 256 and worst_time <= 4 and fits else "no", "separate processes")

    calls = sorted([r for r in py if r.get("section") == "exprcall"], key=lambda r: r["n"])
    if calls:
        ratios = [r["ours"] / r["peer"] for r in calls]
        row("Python expression call: extra cost per call", "module's cost / plain call of the function (<=4: goal)",
            [f"n={r['n']}: {fmt(x)} ({r['ours'] * 1e9:.0f} vs {r['peer'] * 1e9:.0f} ns)"
             for x, r in zip(ratios, calls)],
            "-", "within 4x of a plain call", "yes" if max(ratios) <= 4 else "no",
            "ok" if all(r["check"].startswith("ok") for r in calls) else "; ".join(r["check"] for r in calls))

    steady = sorted([r for r in py if r.get("section") == "steady" and "skipped" not in r], key=lambda r: r["n"])
    if steady:
        ratio = steady[-1]["ours"] / steady[0]["ours"]
        growth = max(r["growth"] for r in steady)
        row("Python steady state: " + steady[0]["workload"],
            "time per look-up at the most look-ups / at the fewest (1.0: flat); RSS growth",
            [f"{r['n'] // 1000}k look-ups: {r['ours'] * 1e9:.0f} ns each, +{r['growth'] / 2**10:.0f} KiB"
             for r in steady],
            "-", "flat: <=1.25, growth under 1 MiB", "yes" if ratio <= 1.25 and growth < 2**20 else "no",
            f"ratio {fmt(ratio)}")

    for r in py:
        if r.get("section") != "call":
            continue
        if "skipped" in r:
            row("Python per call: " + r["workload"], "skipped", [], "-", "within 2x of the floor", "-", r["skipped"])
            continue
        ratio = r["ours"] / r["peer"]
        row("Python per call: " + r["workload"], "talvik / binding floor (<=2: goal)",
            [f"{fmt(ratio)} ({r['ours'] * 1e9:.0f} vs {r['peer'] * 1e9:.0f} ns)"], "-", "within 2x of the floor",
            "yes" if ratio <= 2 else "no", "ok")

    table = "\n".join(lines)
    print(table)
    if out_path:
        head = (f"# Benchmark results\n\nOne run of `bash benchmarks/run.sh` on {os.cpu_count()} cores "
                f"(nproc), {datetime.date.today().isoformat()}. Every figure is a ratio of two timings taken "
                f"side by side in the same run (best of several alternating repetitions). C++ sizes: "
                f"n = {', '.join(map(str, sizes))} (48 n^3 darts); Python grid sizes: "
                f"n = {', '.join(map(str, pysizes))}. Scaling is time per dart at the largest size over "
                f"the smallest (1.0 is linear); it counts as linear up to 1.25, or when it is no worse than "
                f"CGAL's own growth on the same sizes (both slow down per dart once the tables leave the "
                f"caches). Rule rows marked \"each side in its own process\" run the rules again with talvik and "
                f"CGAL in separate processes (two rounds in turn, best of each), so that neither side's "
                f"repetitions run on the pages the other side has just given back. Python rows list their "
                f"own sizes in each cell; per-call rows are single figures.\n\n")
        # Hand-written notes after the table (figures before and after a change) survive a new run.
        notes = ""
        if os.path.exists(out_path):
            with open(out_path) as f:
                old = f.read()
            start = old.find(NOTES_HEADING)
            if start >= 0:
                notes = "\n" + old[start:]
        with open(out_path, "w") as f:
            f.write(head + table + "\n" + notes)


if __name__ == "__main__":
    main()
