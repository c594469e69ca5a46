"""Python code that runs inside a rule application: released values, failing error texts,
recursion, threads waiting on each other and a fork while an expression runs."""
import os
import sys
import threading
import time

import pytest

import talvikpy_bin as tp
from helpers import HANG, ReleaseHook, Unprintable, run_script, sew_rule

SLOT_EXPRESSIONS = [tp.Expr3DEbdDart, tp.Expr3DEbd0, tp.Expr3DEbd1, tp.Expr3DEbd01]
SLOT_ACCESSORS = ["ebd", "ebd0", "ebd1", "ebd01"]


def one_dart_gmap():
    g = tp.Modeler3D().make_gmap()
    g.make_darts(1)
    return g


def test_old_values_whose_release_grows_the_gmap_do_not_stop_the_values_landing(capfd):
    g = one_dart_gmap()
    grown = []

    def grow():
        g.make_darts(20000)  # reallocates the record table
        grown.append(len(g))

    for accessor in SLOT_ACCESSORS:
        getattr(g, accessor)(0)["old"] = ReleaseHook(grow)
    r = tp.Rule3D("rewrite")
    r.make_leftnode("a", [], True)
    r.make_rightnode("a", [], [cls("v", lambda c, k=k: k) for k, cls in enumerate(SLOT_EXPRESSIONS)])
    r.compile()
    g.apply(r, [0])
    assert len(grown) == len(SLOT_ACCESSORS)
    assert [getattr(g, accessor)(0) for accessor in SLOT_ACCESSORS] == [{"v": k} for k in range(4)]


def test_an_exception_whose_text_raises_reaches_the_caller(capfd):
    g = one_dart_gmap()

    def fail(ctx):
        raise Unprintable()

    with pytest.raises(Unprintable):
        g.apply(sew_rule([tp.Expression3D("v", [0], fail)]), [0])
    assert "[ERROR] Exception occurred while evaluating expressions: " in capfd.readouterr().err


def test_an_exception_whose_text_raises_only_when_read_again_reaches_the_caller():
    # In a child process: the second read's error was formatted the same way without end, and crashed.
    result = run_script("""
        import sys
        import talvikpy_bin as tp
        from helpers import Unprintable, sew_rule

        class Fickle(Exception):
            reads = 0
            def __str__(self):
                Fickle.reads += 1
                if Fickle.reads > 1:
                    raise Unprintable()
                return "first read"

        def fail(ctx):
            raise Fickle()

        g = tp.Modeler3D().make_gmap()
        g.make_darts(1)
        r = sew_rule([tp.Expression3D("v", [0], fail)])
        sys.stdout = open("/dev/null", "w")
        try:
            g.apply(r, [0])
        except Fickle:
            sys.stderr.write("Fickle\\n")
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert "[ERROR] Exception occurred while evaluating expressions: Fickle: first read" in result.stderr
    assert result.stderr.endswith("Fickle\n")


def ring(gmap, n):
    """One face of n darts (n even): 2i-2i+1 by alpha0, 2i+1-2i+2 by alpha1, around."""
    gmap.resize(n)
    for i in range(0, n, 2):
        gmap.linkAlpha(0, i, i + 1)
        gmap.linkAlpha(1, i + 1, (i + 2) % n)
    return gmap


def test_an_expression_applying_a_larger_rule_leaves_the_outer_rows_whole(modeler):
    # The inner application has rows of its own, ten times as many, while the outer one still
    # reads its rows in every later pass.
    outer, inner = ring(modeler.make_gmap(), 40), ring(modeler.make_gmap(), 400)
    plain = sew_rule(orbit=[0, 1])

    def expression(c):
        if c.rowid == 0:
            inner.apply(plain, [0])
        return c.rowid

    outer.apply(sew_rule([tp.Expression3D("row", [0], expression)], orbit=[0, 1]), [0])
    assert len(inner) == 800 and len(outer) == 80
    assert [outer[40 + r].ebd0 for r in range(40)] == [{"row": r} for r in range(40)]
    kept = [outer.a(40 + r, 2).id for r in range(40)]
    assert sorted(kept) == list(range(40))
    assert all(outer.a(d, 2).id == 40 + r for r, d in enumerate(kept))


def test_an_expression_applying_its_own_rule_without_end_raises_recursion_error():
    # In a child process: a crash there fails the test instead of the run.
    result = run_script("""
        import sys
        import talvikpy_bin as tp
        g = tp.Modeler3D().make_gmap()
        g.make_darts(1)
        r = tp.Rule3D("again")
        r.make_rightnode("n", [], [tp.Expression3D("v", [0], lambda ctx: g.apply(r))])
        r.compile()
        sys.stdout = open("/dev/null", "w")
        try:
            g.apply(r)
        except RecursionError:
            sys.stderr.write("RecursionError\\n")
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stderr.endswith("RecursionError\n")


# ---------------------------------------------------------------- the expression lock and threads
# Each case runs in a child with a time limit (test_threads_and_the_expression_lock): a thread that
# kept the interpreter lock while it waits would otherwise stall the whole test run.


def start(target):
    errors = []

    def guarded():
        try:
            target()
        except BaseException as exc:  # noqa: BLE001 - reported by the caller
            errors.append(exc)

    t = threading.Thread(target=guarded, daemon=True)
    t.start()
    return t, errors


def an_expression_may_wait_for_a_thread_that_applies_rules_without_expressions():
    g, h = one_dart_gmap(), one_dart_gmap()
    plain = sew_rule()

    def wait_for_worker(ctx):
        worker, errors = start(lambda: h.apply(plain, [0]))
        worker.join(HANG)
        return not worker.is_alive() and not errors

    g.apply(sew_rule([tp.Expression3D("v", [0], wait_for_worker)]), [0])
    assert g.ebd0(1) == {"v": True}
    assert h.a(0, 2).id == 1


class Hook:
    """Dart 0 as a hook, noting that an application has begun to read it."""

    read = False

    def __index__(self):
        self.read = True
        return 0


def apply_while_a_worker_waits(hold):
    """Applies a rule whose expression starts a worker thread that applies a rule with expressions
    (so it waits for the expression lock), then returns hold(worker, waiting) as its value, where
    waiting() tells whether the worker now waits for the lock. Both applications must land."""
    g, h = one_dart_gmap(), one_dart_gmap()
    with_expression = sew_rule([tp.Expression3D("w", [0], lambda c: 2)])
    hook = Hook()
    started = []

    def work():
        h.apply(with_expression, [hook])

    def waiting():
        # From reading its hook to asking for the expression lock the worker runs no Python code and
        # keeps the interpreter lock: this thread can see it back in work() only once it waits there.
        frame = sys._current_frames().get(started[0][0].ident)
        return hook.read and frame is not None and frame.f_code is work.__code__

    def expression(ctx):
        started.append(start(work))
        return hold(started[0][0], waiting)

    g.apply(sew_rule([tp.Expression3D("v", [0], expression)]), [0])
    worker, errors = started[0]
    worker.join(HANG)
    assert not worker.is_alive() and errors == []
    assert h.ebd0(1) == {"w": 2}
    return g.ebd0(1)["v"]


def a_thread_waiting_for_the_expression_lock_lets_other_threads_run():
    """While the worker waits for the lock, plain Python on a third thread still runs and ends
    the expression: the worker gives up the interpreter lock while it waits."""
    released = threading.Event()

    def hold(worker, waiting):
        deadline = time.monotonic() + HANG
        while not waiting():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.001)
        start(lambda: (time.sleep(0.05), released.set()))
        while not released.is_set() and time.monotonic() < deadline:
            sum(range(100))  # Python work that needs the interpreter lock back from time to time
        return released.is_set()

    assert apply_while_a_worker_waits(hold) is True


def an_expression_waiting_for_a_thread_that_applies_rules_with_expressions_waits_in_vain():
    """The one case the lock cannot cover: the worker needs the lock the waiting expression
    holds. Only a bounded wait ends it; the worker then finishes."""

    def hold(worker, waiting):
        worker.join(0.3)
        return worker.is_alive()

    assert apply_while_a_worker_waits(hold) is True


@pytest.mark.parametrize("case", [
    "an_expression_may_wait_for_a_thread_that_applies_rules_without_expressions",
    "a_thread_waiting_for_the_expression_lock_lets_other_threads_run",
    "an_expression_waiting_for_a_thread_that_applies_rules_with_expressions_waits_in_vain",
])
def test_threads_and_the_expression_lock(case):
    done = run_script(f"import test_engine_reentry as t; t.{case}(); print('ok')", timeout=4 * HANG)
    assert done.returncode == 0 and done.stdout.endswith("ok\n"), done.stderr[-2000:]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_fork_while_another_thread_is_inside_an_expression_leaves_the_lock_free_in_the_child():
    result = run_script("""
        import os, sys, threading, time, warnings
        import talvikpy_bin as tp
        from helpers import sew_rule

        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running

        inside, leave = threading.Event(), threading.Event()

        def slow(ctx):
            inside.set()
            leave.wait(30)
            return 1

        def worker():
            g = tp.Modeler3D().make_gmap()
            g.make_darts(1)
            g.apply(sew_rule([tp.Expression3D("v", [0], slow)]), [0])

        t = threading.Thread(target=worker, daemon=True)
        t.start()
        inside.wait(30)
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                g = tp.Modeler3D().make_gmap()
                g.make_darts(1)
                g.apply(sew_rule([tp.Expression3D("v", [0], lambda c: 2)]), [0])
                code = 0 if g.ebd0(1) == {"v": 2} else 2
            finally:
                os._exit(code)
        leave.set()
        t.join(30)
        deadline = time.monotonic() + 20
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                sys.exit("the child hung")
            time.sleep(0.02)
        sys.exit(0 if os.waitstatus_to_exitcode(status) == 0 else "the child failed")
    """)
    assert result.returncode == 0, result.stderr[-2000:]
