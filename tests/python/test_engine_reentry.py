"""Python code that runs inside a rule application: released values, failing error texts,
recursion, threads waiting on each other and a fork while an expression runs."""
import os
import subprocess
import sys
import textwrap

import pytest

import talvikpy_bin as tp
from helpers import sew_rule

# Generous: only a hang or a deadlock comes near it.
HANG = 60
SLOT_EXPRESSIONS = [tp.Expr3DEbdDart, tp.Expr3DEbd0, tp.Expr3DEbd1, tp.Expr3DEbd01]
SLOT_ACCESSORS = ["ebd", "ebd0", "ebd1", "ebd01"]


def run_script(code, timeout=HANG):
    """Runs code in a fresh interpreter that imports the module from where the tests do."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=timeout)


def test_old_values_whose_release_grows_the_gmap_do_not_stop_the_values_landing(capfd):
    g = tp.Modeler3D().make_gmap()
    g.make_darts(1)
    grown = []

    class Grower:
        def __del__(self):
            g.make_darts(20000)  # reallocates the record table
            grown.append(len(g))

    for accessor in SLOT_ACCESSORS:
        getattr(g, accessor)(0)["old"] = Grower()
    r = tp.Rule3D("rewrite")
    r.make_leftnode("a", [], True)
    r.make_rightnode("a", [], [cls("v", lambda c, k=k: k) for k, cls in enumerate(SLOT_EXPRESSIONS)])
    r.compile()
    g.apply(r, [0])
    assert len(grown) == len(SLOT_ACCESSORS)
    assert [getattr(g, accessor)(0) for accessor in SLOT_ACCESSORS] == [{"v": k} for k in range(4)]


class Unprintable(Exception):
    def __str__(self):
        raise Unprintable()


def test_an_exception_whose_text_raises_reaches_the_caller(capfd):
    g = tp.Modeler3D().make_gmap()
    g.make_darts(1)

    def fail(ctx):
        raise Unprintable()

    with pytest.raises(Unprintable):
        g.apply(sew_rule([tp.Expression3D("v", [0], fail)]), [0])
    assert "[ERROR] Exception occurred while evaluating expressions: " in capfd.readouterr().err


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
