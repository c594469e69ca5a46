"""Python side of the benchmarks: the hexahedra grid through the module's API, per-call costs
against the binding floor, and a rule's expressions against a plain loop.

Prints one JSON object per measurement (read by report.py). A member the module does not have
yet gives a row marked "skipped" instead of stopping the run.
"""
import json
import os
import subprocess
import sys
import time

for var in ("TALVIK_MODULE_DIR", "BENCH_FLOOR_DIR"):
    if os.environ.get(var):
        sys.path.insert(0, os.path.abspath(os.environ[var]))

import talvikpy_bin as tp  # noqa: E402

try:
    import bench_floor  # noqa: E402
except ImportError:
    bench_floor = None

DARTS_PER_HEX = 48


def hex_tables():
    """Local darts (face, corner, other) and alpha0..2 inside a hexahedron, alpha3 across +axis faces."""
    darts = [None] * 48
    alpha = [[0] * 48 for _ in range(3)]
    for f in range(6):
        a, s = divmod(f, 2)
        b, c = (a + 1) % 3, (a + 2) % 3
        cyc = [(s << a) | (u << b) | (v << c) for u, v in ((0, 0), (1, 0), (1, 1), (0, 1))]
        for p in range(4):
            darts[f * 8 + 2 * p] = (f, cyc[p], cyc[(p + 1) % 4])
            darts[f * 8 + 2 * p + 1] = (f, cyc[(p + 1) % 4], cyc[p])
            alpha[0][f * 8 + 2 * p] = f * 8 + 2 * p + 1
            alpha[0][f * 8 + 2 * p + 1] = f * 8 + 2 * p
            alpha[1][f * 8 + 2 * p + 1] = f * 8 + (2 * p + 2) % 8
            alpha[1][f * 8 + (2 * p + 2) % 8] = f * 8 + 2 * p + 1
    across = [-1] * 48
    for d, (f, u, w) in enumerate(darts):
        ax = f // 2
        for e, (g, x, y) in enumerate(darts):
            if g != f and x == u and y == w:
                alpha[2][d] = e
            if f % 2 == 1 and g == 2 * ax and x == u ^ (1 << ax) and y == w ^ (1 << ax):
                across[d] = e
    return darts, alpha, across


def grid_links(n):
    darts, alpha, across = hex_tables()
    links = []
    steps = (1, n, n * n)
    for k in range(n):
        for j in range(n):
            for i in range(n):
                h = (k * n + j) * n + i
                base = h * 48
                coord = (i, j, k)
                for d in range(48):
                    for dim in range(3):
                        e = alpha[dim][d]
                        if d < e:
                            links.append((dim, base + d, base + e))
                    if across[d] >= 0:
                        ax = darts[d][0] // 2
                        if coord[ax] + 1 < n:
                            links.append((3, base + d, (h + steps[ax]) * 48 + across[d]))
    return links


def closed_forms(n):
    return {"vertices": (n + 1) ** 3, "edges": 3 * n * (n + 1) ** 2, "faces": 3 * n * n * (n + 1), "volumes": n ** 3}


def emit(**row):
    row.setdefault("section", "py")
    print(json.dumps(row), flush=True)


def timed(f):
    t = time.perf_counter()
    r = f()
    return time.perf_counter() - t, r


def best(f, reps=3):
    """Best of reps runs: these machines are shared and a single run can be disturbed."""
    t, r = timed(f)
    for _ in range(reps - 1):
        t = min(t, timed(f)[0])
    return t, r


def count_components(g, dims):
    labels = tp.islet(dims, g)
    return sum(1 for i, lab in enumerate(labels) if lab == i)


def build(n, links):
    m = tp.Modeler3D()
    g = m.make_gmap()
    D = n ** 3 * DARTS_PER_HEX
    link = g.linkAlpha
    t0 = time.perf_counter()
    g.make_darts(D)
    t1 = time.perf_counter()
    for dim, a, b in links:
        link(dim, a, b)
    t2 = time.perf_counter()
    return m, g, t1 - t0, t2 - t1


def grid_workloads(n):
    links = grid_links(n)
    D = n ** 3 * DARTS_PER_HEX
    expected = closed_forms(n)
    m, g, t_make, t_link = build(n, links)
    emit(workload="make_darts", n=n, darts=D, ours=t_make, check="ok" if len(g) == D else "FAIL")
    emit(workload="linkAlpha (every link)", n=n, darts=D, ours=t_link, check="ok")
    for name, dims, key in (("vertex", [1, 2, 3], "vertices"), ("edge", [0, 2, 3], "edges"),
                            ("face", [0, 1, 3], "faces"), ("volume", [0, 1, 2], "volumes")):
        t, labels = best(lambda: tp.islet(dims, g))
        c = sum(1 for i, lab in enumerate(labels) if lab == i)
        emit(workload=f"islet {name} <{' '.join(map(str, dims))}>", n=n, darts=D, ours=t,
             check=("ok" if c == expected[key] else "FAIL") + f" {c} expected {expected[key]}")
        if key == "edges":
            continue
        starts = [i for i, lab in enumerate(labels) if lab == i]
        orbit = g.orbit

        def walks():
            return sum(len(orbit(s, dims)) for s in starts)

        t, total = best(walks)
        emit(workload=f"orbit {name} <{' '.join(map(str, dims))}>", n=n, darts=D, ours=t,
             check=("ok" if total == D else "FAIL") + f" {len(starts)} walks")
    t, faces = best(g.extractFaces3D)
    emit(workload="extractFaces3D", n=n, darts=D, ours=t,
         check="ok" if len(faces) == expected["faces"] else f"FAIL {len(faces)}")
    t, geo = best(g.extractGeometryCompacted3D)
    ok = len(geo[0]) == expected["vertices"] and len(geo[1]) == expected["faces"]
    emit(workload="extractGeometryCompacted3D", n=n, darts=D, ours=t, check="ok" if ok else "FAIL")
    return m, g


def face_vertex_rule(with_exprs, calls):
    """Vertex in every face; with_exprs adds one expression per created node (counting its calls)."""
    def position(ctx):
        calls[0] += 1
        return 0.5

    r = tp.Rule3D("insertVertexInFaces")
    r.make_leftnode("n0", [0, 1, 2, 3], True)
    n0 = r.make_rightnode("n0", [0, -1, 2, 3])
    if with_exprs:
        n1 = r.make_rightnode("n1", [-1, 2, -1, 3], [tp.Expr3DEbd123("pos", position)])
        n2 = r.make_rightnode("n2", [1, 2, -1, 3], [tp.Expr3DEbd123("pos", position)])
    else:
        n1 = r.make_rightnode("n1", [-1, 2, -1, 3])
        n2 = r.make_rightnode("n2", [1, 2, -1, 3])
    r.linkRightNodes(1, n0, n1)
    r.linkRightNodes(0, n1, n2)
    r.compile()
    return r, position


def rule_workloads(sizes):
    missing = [name for name in ("Rule3D", "Expr3DEbd123") if not hasattr(tp, name)]
    if not hasattr(tp.GMap3D, "apply"):
        missing.append("GMap3D.apply")
    if not missing:
        try:  # warm up: the first application pays for first-use costs
            apply_once(1, grid_links(1), True)
        except Exception:
            pass
    for n in sizes:
        D = n ** 3 * DARTS_PER_HEX
        labels = {w: "apply: vertex in every face" + (" (2 expressions/row)" if w else " (topological)")
                  for w in (False, True)}
        if missing:
            for w in (False, True):
                emit(workload=labels[w], n=n, darts=D, skipped="missing " + ", ".join(missing))
            continue
        try:
            links = grid_links(n)
            # Both applications on fresh G-maps, alternating, best of three: the expression
            # overhead below is the difference of the two.
            results = {}
            for _ in range(3):
                for with_exprs in (False, True):
                    t, g, count, fn = apply_once(n, links, with_exprs)
                    if with_exprs not in results or t < results[with_exprs][0]:
                        results[with_exprs], g = (t, g, count, fn), results.get(with_exprs, (0, None))[1]
                    if g is not None:
                        g.clear()  # G-maps live as long as the process: only their records can go
            after = closed_forms(n)
            for with_exprs in (False, True):
                t, g, count, fn = results[with_exprs]
                ok = len(g) == 3 * D and count_components(g, [0, 1, 2]) == after["volumes"] and \
                    count_components(g, [0, 1, 3]) == 4 * after["faces"] and (not with_exprs or count == 2 * D)
                row = dict(workload=labels[with_exprs], n=n, darts=D, ours=t, rows=D,
                           check=("ok" if ok else "FAIL") + f" darts {len(g)}")
                if with_exprs:
                    ctx = None

                    def loop():
                        for _ in range(count):
                            fn(ctx)

                    plain, _ = best(loop)
                    row["peer"] = plain
                    row["peer_name"] = f"plain loop of {count} calls"
                    row["check"] += f", {count} calls" + ("" if count == 2 * D else " FAIL expected " + str(2 * D))
                    emit(**row)
                    # What the module adds to each call: the application with expressions less the one
                    # without, per call, against the plain call of the same function.
                    emit(section="exprcall", workload="expression call: extra cost per call", n=n, calls=count,
                         ours=(t - results[False][0]) / count, peer=plain / count, check=row["check"])
                else:
                    emit(**row)
        except Exception as e:  # a member present but not finished yet
            for w in (False, True):
                emit(workload=labels[w], n=n, darts=D, skipped=f"{type(e).__name__}: {e}")


def apply_once(n, links, with_exprs):
    """One application of the face-vertex rule to a fresh grid; its time, G-map and calls."""
    _, g, _, _ = build(n, links)
    calls = [0]
    rule, fn = face_vertex_rule(with_exprs, calls)
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(1)
    sys.stdout.flush()
    os.dup2(devnull, 1)  # the engine's progress lines
    try:
        t, _ = timed(lambda: g.apply(rule, [0]))
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)
        os.close(devnull)
    return t, g, calls[0], fn


def per_call(n_calls=200000, reps=5):
    if bench_floor is None:
        emit(section="call", workload="per-call", skipped="bench_floor module not built")
        return
    n = 16
    _, g, _, _ = build(n, grid_links(n))
    fm = bench_floor.FloorMap()
    fd = bench_floor.FloorDart()
    size8 = len(g.orbit(0, [0, 1]))
    fm.setOrbitSize(size8)
    free_a, free_b = len(g) - 2, len(g) - 1  # relinking two darts keeps the grid as it is elsewhere

    def loop_dart_alpha(obj):
        f = obj.alpha
        def run():
            for _ in range(n_calls):
                f(0)
        return run

    def loop_link(obj, a, b):
        f = obj.linkAlpha
        def run():
            for _ in range(n_calls):
                f(0, a, b)
        return run

    def loop_orbit(obj):
        f = obj.orbit
        dims = [0, 1]
        def run():
            for _ in range(n_calls):
                f(0, dims)
        return run

    def loop_attr(obj):
        def run():
            for _ in range(n_calls):
                obj.ebd123
        return run

    cases = []
    dart = g[0] if hasattr(tp, "Dart3D") else None
    cases.append(("Dart3D.alpha", (lambda: loop_dart_alpha(dart)) if dart is not None else None, loop_dart_alpha(fd)))
    cases.append(("GMap3D.linkAlpha", lambda: loop_link(g, free_a, free_b), loop_link(fm, 1, 2)))
    cases.append((f"GMap3D.orbit (<0 1>, {size8} darts of {len(g)})", lambda: loop_orbit(g), loop_orbit(fm)))
    has_ebd = dart is not None and hasattr(type(dart), "ebd123")
    cases.append(("Dart3D.ebd123", (lambda: loop_attr(dart)) if has_ebd else None, loop_attr(fd)))
    # What the binding library alone spends on the module's handle type (a long mangled name
    # hashed at every cast): the floor's own class bound over that type, with an empty body.
    cases.append(("Dart3D.alpha shape on the module's handle type (empty body)",
                  lambda: loop_dart_alpha(bench_floor.SameTypeDart()), loop_dart_alpha(fd)))
    for name, make_ours, floor in cases:
        if make_ours is None:
            emit(section="call", workload=name, skipped="member missing")
            continue
        try:
            ours = make_ours()
            ours()  # warm up and surface errors
        except Exception as e:
            emit(section="call", workload=name, skipped=f"{type(e).__name__}: {e}")
            continue
        to, tf = 1e300, 1e300
        for _ in range(reps):
            to = min(to, timed(ours)[0])
            tf = min(tf, timed(floor)[0])
        emit(section="call", workload=name, calls=n_calls, ours=to / n_calls, peer=tf / n_calls, check="ok")
    if hasattr(g, "linkAlpha"):
        g.linkAlpha(0, free_a, free_b)


# Run in an interpreter of its own, so that what the other workloads left behind does not count.
MAKE_DARTS_SCRIPT = r"""
import json, os, sys, time
import talvikpy_bin as tp

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

n = int(sys.argv[1])
m = tp.Modeler3D()
m.make_gmap().make_darts(10)
before = rss()
g = m.make_gmap()
t = time.perf_counter()
darts = g.make_darts(n)
t_make = time.perf_counter() - t
del darts  # as by a script that keeps only the G-map
after = rss()
g.clear()
t_resize = 1e300
for _ in range(3):  # alternating with make_darts on fresh G-maps, best of each
    h = m.make_gmap()
    t = time.perf_counter()
    h.resize(n)
    t_resize = min(t_resize, time.perf_counter() - t)
    h.clear()
    h = m.make_gmap()
    t = time.perf_counter()
    darts = h.make_darts(n)
    t_make = min(t_make, time.perf_counter() - t)
    del darts
    h.clear()
print(json.dumps(dict(rss_per_dart=(after - before) / n, rss_total=after, ours=t_make, peer=t_resize)))
"""


def make_darts_memory(counts=(1_000_000, 10_000_000)):
    """make_darts from Python: RSS per dart and time per dart against resize of the same count."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    for n in counts:
        done = subprocess.run([sys.executable, "-c", MAKE_DARTS_SCRIPT, str(n)], env=env, capture_output=True,
                              text=True, timeout=600)
        if done.returncode != 0:
            emit(section="makedarts", workload="make_darts memory", n=n, skipped=done.stderr.strip()[-200:])
            continue
        emit(section="makedarts", workload="make_darts memory", n=n, darts=n, check="ok",
             **json.loads(done.stdout.splitlines()[-1]))


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def steady_lookups(counts=(20_000, 80_000)):
    """`g[0].dart()` in a loop while the record's RawDart3D lives: time per look-up and RSS growth,
    which must not depend on how many look-ups came before."""
    g = tp.Modeler3D().make_gmap()
    g.make_darts(1)
    kept = g[0].dart()

    def loop(n):
        def run():
            for _ in range(n):
                g[0].dart()

        return run

    for n in counts:
        before = resident()
        t, _ = best(loop(n))
        emit(section="steady", workload="Dart3D.dart() of a live record", n=n, ours=t / n,
             growth=resident() - before)
    del kept


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [8, 12, 16]
    try:
        steady_lookups()
    except Exception as e:
        emit(section="steady", workload="Dart3D.dart() of a live record", skipped=f"{type(e).__name__}: {e}")
    try:
        make_darts_memory()
    except Exception as e:
        emit(section="makedarts", workload="make_darts memory", skipped=f"{type(e).__name__}: {e}")
    # A member that is missing or unfinished in the module skips its workload, not the run.
    for n in sizes:
        try:
            grid_workloads(n)
        except Exception as e:
            emit(workload="grid workloads", n=n, darts=n ** 3 * DARTS_PER_HEX, skipped=f"{type(e).__name__}: {e}")
    try:
        per_call()
    except Exception as e:
        emit(section="call", workload="per-call", skipped=f"{type(e).__name__}: {e}")
    rule_workloads(sizes)


if __name__ == "__main__":
    main()
