import gc
import threading
import time

import pytest

import talvikpy_bin as tp
from helpers import Fresh

ERROR_LINE = "[ERROR] Exception occurred while evaluating expressions: "

# Dart3D properties of the 16 slots, in slot order.
SLOT_PROPERTIES = [
    "ebd", "ebd0", "ebd1", "ebd01", "ebd2", "ebd02", "ebd12", "ebd012",
    "ebd3", "ebd03", "ebd13", "ebd013", "ebd23", "ebd023", "ebd123", "ebd0123",
]


def slot_values(dart):
    return [getattr(dart, p) for p in SLOT_PROPERTIES]


def creating_rule(exprs, name="make"):
    """A rule without left nodes that creates one dart carrying `exprs`."""
    rule = tp.Rule3D(name)
    rule.make_rightnode("n", [], exprs)
    rule.compile()
    return rule


# ---------------------------------------------------------------- Ebd


def test_ebd_class_doc():
    assert tp.Ebd.__doc__ == (
        "A class representing an embedding in the context of 3D modeling - allows associating data with darts in a GMap"
    )


@pytest.mark.parametrize(
    "name, orbit, text",
    [
        ("pos", [0, 1], "Ebd: name=pos, orbit=<0 1 >"),
        ("x", tp.Orbit([]), "Ebd: name=x, orbit=<>"),
        ("col", tp.Orbit([3, 1]), "Ebd: name=col, orbit=<3 1 >"),
        ("odd", [7, -2, 0, 0], "Ebd: name=odd, orbit=<7 -2 0 0 >"),
    ],
)
def test_ebd_fields_and_text(name, orbit, text):
    e = tp.Ebd(name, orbit)
    assert repr(e) == str(e) == text
    assert e.name == name
    assert e.orbit == (orbit if isinstance(orbit, tp.Orbit) else tp.Orbit(orbit))


def test_ebd_orbit_is_a_new_object_on_every_read():
    e = tp.Ebd("pos", [0, 1])
    a, b = e.orbit, e.orbit
    assert a is not b and a == b


def test_ebd_copies_its_orbit():
    o = tp.Orbit([0, 1])
    e = tp.Ebd("pos", o)
    del o
    gc.collect()
    assert e.orbit == tp.Orbit([0, 1])


@pytest.mark.parametrize("args", [(None, [0]), ("x", None), ("x", [0.5]), ("x",), ("x", [0], 1)])
def test_ebd_bad_arguments(args):
    with pytest.raises(TypeError):
        tp.Ebd(*args)


def test_ebd_fields_are_read_only():
    e = tp.Ebd("pos", [0])
    with pytest.raises(AttributeError):
        e.name = "other"


def test_ebd_undecodable_name():
    e = tp.Ebd(b"\xff\xfe", [0])
    with pytest.raises(UnicodeDecodeError):
        repr(e)


# ---------------------------------------------------------------- Expression3D


def test_expression_class_doc():
    assert tp.Expression3D.__doc__ == "A class representing a computational expression of a specific embedding"


@pytest.mark.parametrize("orbit", [[0, 2], tp.Orbit([0, 2])])
def test_expression_fields(orbit):
    e = tp.Expression3D("v", orbit, len)
    assert e.name == "v"
    assert e.orbit == tp.Orbit([0, 2])
    assert e.orbit is not e.orbit
    assert not hasattr(e, "fct")


@pytest.mark.parametrize(
    "args",
    [("x", [0], 5), ("x", [0], None), (None, [0], len), ("x", None, len), ("x", len), ("x", [0.5], len)],
)
def test_expression_bad_arguments(args):
    with pytest.raises(TypeError):
        tp.Expression3D(*args)


@pytest.mark.parametrize("fct", [len, lambda c: 0, tp.Orbit, type("F", (), {"__call__": lambda s, c: 0})()])
def test_expression_accepts_any_callable(fct):
    tp.Expression3D("x", [0], fct)


# ---------------------------------------------------------------- slots and evaluation


def test_expressions_land_in_the_slot_of_their_orbit(gmap):
    calls = []

    def value(tag):
        def f(c):
            calls.append(tag)
            return tag

        return f

    rule = creating_rule(
        [
            tp.Expression3D("a", [0], value("a")),
            tp.Expression3D("b", [0, 0], value("b")),
            tp.Expression3D("c", [1, 0], value("c")),
            tp.Expression3D("d", [0, 1, 1], value("d")),
            tp.Expression3D("e", [4], value("e")),
            tp.Expression3D("f", [-1], value("f")),
            tp.Expression3D("g", [2**31 - 1, 0], value("g")),
            tp.Expression3D("h", [], value("h")),
            tp.Expression3D("i", [3, 2, 1, 0], value("i")),
        ]
    )
    gmap.apply(rule)
    values = slot_values(gmap[0])
    assert values[0] == {"h": "h"}
    assert values[1] == {"a": "a", "b": "b"}
    assert values[3] == {"c": "c", "d": "d"}
    assert values[15] == {"i": "i"}
    assert all(values[k] == {} for k in range(16) if k not in (0, 1, 3, 15))
    # Slots in order, expressions of one slot in list order; unmatched orbits never run.
    assert calls == ["h", "a", "b", "c", "d", "i"]


def test_computed_slot_replaces_the_whole_dictionary(gmap):
    face = gmap.make_darts(1)[0]
    face.ebd1["old"] = 1
    rule = tp.Rule3D("keep")
    rule.make_leftnode("a", [], True)
    rule.make_rightnode("a", [], [tp.Expr3DEbd1("new", lambda c: 2)])
    rule.compile()
    gmap.apply(rule, [0])
    assert gmap[0].ebd1 == {"new": 2}


def test_two_expressions_of_one_name_keep_the_last_result(gmap):
    gmap.apply(creating_rule([tp.Expr3DEbd2("v", lambda c: 1), tp.Expression3D("v", [2], lambda c: 2)]))
    assert gmap[0].ebd2 == {"v": 2}


def test_expressions_are_copied_into_the_rule(gmap):
    def build():
        data = {"n": 0}

        def f(c):
            data["n"] += 1
            return data["n"]

        exprs = [tp.Expr3DEbd0("v", f)]
        rule = creating_rule(exprs)
        del exprs, f
        return rule

    rule = build()
    gc.collect()
    gmap.apply(rule)
    gmap.apply(rule)
    assert [gmap[i].ebd0 for i in range(2)] == [{"v": 1}, {"v": 2}]


def fresh_expression(i):
    """A new object, gone once read."""
    litter = [object() for _ in range(50)]  # reuses what the last item freed
    del litter
    return tp.Expression3D(f"v{i}", [0], lambda c, i=i: i * 10)


def test_expressions_from_a_sequence_of_fresh_objects_are_kept(gmap):
    rule = creating_rule(Fresh([lambda i=i: fresh_expression(i) for i in range(3)]))
    gc.collect()
    [object() for _ in range(1000)]
    gmap.apply(rule)
    assert gmap[0].ebd0 == {"v0": 0, "v1": 10, "v2": 20}


class Marker(Exception):
    pass


@pytest.mark.parametrize(
    "fct, error",
    [
        (lambda c: 1 / 0, ZeroDivisionError),
        (lambda c: {}["missing"], KeyError),
        (lambda c: c.no_such_field, AttributeError),
    ],
)
def test_failing_expression_reports_and_propagates(gmap, capfd, fct, error):
    later = []
    rule = creating_rule([tp.Expr3DEbd0("bad", fct), tp.Expr3DEbd0("later", lambda c: later.append(1))])
    with pytest.raises(error):
        gmap.apply(rule)
    err = capfd.readouterr().err
    line = next(l for l in err.splitlines() if l.startswith(ERROR_LINE))
    assert error.__name__ in line
    assert later == []
    # The new dart stays, free and without computed value.
    assert len(gmap) == 1
    assert gmap[0].ebd0 == {}
    assert all(gmap[0].isFree(i) for i in range(4))


@pytest.mark.parametrize(
    "notes, expected",
    [
        (["first", "second"], "\n__notes__ (len=2):\nfirst\nsecond"),
        ("not a list", "\nFAILURE obtaining len(__notes__): SystemError"),
    ],
    ids=["list", "no-list"],
)
def test_failing_expression_reports_the_notes_of_its_error(gmap, capfd, notes, expected):
    def fct(c):
        error = Marker("boom")
        error.__notes__ = notes
        raise error

    with pytest.raises(Marker):
        gmap.apply(creating_rule([tp.Expr3DEbd0("bad", fct)]))
    err = capfd.readouterr().err
    assert ERROR_LINE in err
    text = err[err.index(ERROR_LINE) + len(ERROR_LINE):]
    assert text.startswith("Marker"), text
    assert ": boom" + expected in text, text


def test_failing_expression_raises_the_very_exception(gmap, capfd):
    raised = Marker("boom")

    def fct(c):
        raise raised

    with pytest.raises(Marker) as info:
        gmap.apply(creating_rule([tp.Expr3DEbd0("bad", fct)]))
    assert info.value is raised
    assert ERROR_LINE in capfd.readouterr().err
    # The lock was released: the next application with expressions runs.
    gmap.apply(creating_rule([tp.Expr3DEbd0("ok", lambda c: 1)]))
    assert gmap[1].ebd0 == {"ok": 1}


def test_expression_may_apply_a_rule_on_the_same_thread(modeler):
    outer_gmap = modeler.make_gmap()
    inner_gmap = modeler.make_gmap()
    inner = creating_rule([tp.Expr3DEbd0("inner", lambda c: c.gmap.id)], "inner")

    def outer_value(c):
        inner_gmap.apply(inner)
        return len(inner_gmap)

    outer = creating_rule([tp.Expr3DEbd0("outer", outer_value)], "outer")
    outer_gmap.apply(outer)
    outer_gmap.apply(outer)
    assert [outer_gmap[i].ebd0 for i in range(2)] == [{"outer": 1}, {"outer": 2}]
    assert [inner_gmap[i].ebd0 for i in range(2)] == [{"inner": 1}, {"inner": 1}]


def test_two_threads_applying_rules_with_expressions_do_not_block_each_other(capfd):
    # Each expression gives up the interpreter lock (sleep) while holding the
    # expression lock, so the other thread keeps asking for it meanwhile.
    rounds = 20
    errors = []

    def work():
        try:
            m = tp.Modeler3D()
            g = m.make_gmap()

            def slow(c):
                time.sleep(0.001)
                return threading.get_ident()

            rule = creating_rule([tp.Expr3DEbd0("t", slow), tp.Expr3DEbd0("n", lambda c: c.rowid)])
            for _ in range(rounds):
                g.apply(rule)
            assert len(g) == rounds
            assert all(g[i].ebd0 == {"t": threading.get_ident(), "n": 0} for i in range(rounds))
        except BaseException as e:  # reported to the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, daemon=True) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)  # a safety net against a deadlock, not a timing check
    assert not any(t.is_alive() for t in threads), "rule applications blocked each other"
    assert errors == []
    capfd.readouterr()
