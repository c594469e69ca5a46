"""Rule applications with expressions from several Python threads.

The expression lock is taken with the interpreter lock held; these tests make
sure that threads contending for it, expressions that give the interpreter
lock away (sleep, I/O) and an expression that applies a rule itself all finish
with the right results.
"""
import sys
import threading
import time

import pytest

import talvikpy_bin as tp
from helpers import sew_rule

# Generous: only a deadlock comes near it.
HANG = 120


def run_threads(target, count):
    errors = []

    def guarded(k):
        try:
            target(k)
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=guarded, args=(k,), daemon=True) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    assert errors == []


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


# How an expression spends its time: pure Python, or giving the interpreter
# lock away while it holds the expression lock.
WORK = [
    pytest.param(lambda: None, id="compute"),
    pytest.param(lambda: time.sleep(0.0005), id="sleep"),
    pytest.param(lambda: sys.stdout.flush(), id="io"),
]


@pytest.mark.parametrize("work", WORK)
def test_threads_apply_rules_to_their_own_gmaps(work, fast_switching, capfd):
    darts = 15

    def apply_many(k):
        modeler = tp.Modeler3D(f"m{k}")
        g = modeler.make_gmap()
        g.make_darts(darts)

        def value(ctx):
            work()
            return (k, ctx.leftpattern[0].id, ctx.rightdart.id, ctx.gmap.id)

        r = sew_rule([tp.Expression3D("v", [0], value), tp.Expression3D("w", [1, 2], lambda c: k)])
        for d in range(darts):
            g.apply(r, [d])
        assert len(g) == 2 * darts
        for d in range(darts):
            new = darts + d
            assert g.a(d, 2) == new and g.a(new, 2) == d
            assert g.ebd0(new)["v"] == (k, d, new, 0)
            assert g.ebd12(new)["w"] == k
            assert "v" not in g.ebd0(d)

    run_threads(apply_many, 6)


def test_threads_share_one_modeler_with_separate_gmaps(fast_switching, capfd):
    modeler = tp.Modeler3D()
    gmaps = [modeler.make_gmap() for _ in range(4)]
    r = sew_rule([tp.Expression3D("v", [0], lambda c: (c.gmap.id, c.rightdart.id))])

    def apply_many(k):
        g = gmaps[k]
        g.make_darts(10)
        for d in range(10):
            g.apply(r, [d])
        assert [g.ebd0(10 + d)["v"] for d in range(10)] == [(g.id, 10 + d) for d in range(10)]

    run_threads(apply_many, len(gmaps))


def test_expression_applies_a_rule_on_its_own_thread(capfd):
    results = {}

    def nested_on_thread(k):
        modeler = tp.Modeler3D()
        g, h = modeler.make_gmap(), modeler.make_gmap()
        h.make_darts(3)
        inner = sew_rule([tp.Expression3D("v", [0], lambda c: ("inner", c.rightdart.id))])

        def outer_value(ctx):
            # The thread holds the expression lock here and takes it again.
            h.apply(inner, [ctx.leftpattern[0].id])
            return "outer"

        outer = sew_rule([tp.Expression3D("v", [0], outer_value)])
        g.make_darts(3)
        for d in range(3):
            g.apply(outer, [d])
        results[k] = ([g.ebd0(3 + d)["v"] for d in range(3)], [h.ebd0(3 + d)["v"] for d in range(3)],
                      [h.a(d, 2).id for d in range(3)])

    run_threads(nested_on_thread, 3)
    for k in range(3):
        assert results[k] == (["outer"] * 3, [("inner", 3 + d) for d in range(3)], [3, 4, 5])


def test_failing_expression_on_one_thread_leaves_the_others_running(fast_switching, capfd):
    def apply_many(k):
        g = tp.Modeler3D().make_gmap()
        g.make_darts(8)

        def value(ctx):
            if k == 0 and ctx.leftpattern[0].id == 3:
                raise KeyError("boom")
            return k

        r = sew_rule([tp.Expression3D("v", [0], value)])
        for d in range(8):
            if k == 0 and d == 3:
                with pytest.raises(KeyError):
                    g.apply(r, [d])
                continue
            g.apply(r, [d])
        if k:
            assert [g.ebd0(g.a(d, 2).id)["v"] for d in range(8)] == [k] * 8

    run_threads(apply_many, 4)
    # After a failure the lock is free again: a plain application still finishes.
    g = tp.Modeler3D().make_gmap()
    g.make_darts(1)
    g.apply(sew_rule([tp.Expression3D("v", [0], lambda c: 1)]), [0])
    assert g.ebd0(1) == {"v": 1}
