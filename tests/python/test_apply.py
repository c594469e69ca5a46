import threading

import pytest

import talvikpy_bin as tp
from helpers import UNKNOWN, sew_rule

NONE = 4294967295
CAST_ERROR = (
    "Unable to cast Python instance to C++ type (#define PYBIND11_DETAILED_ERROR_MESSAGES "
    "or compile in debug mode for details)"
)
OID_TABLE = [
    "<> -> oid=0",
    "<0 > -> oid=1",
    "<1 > -> oid=2",
    "<2 > -> oid=4",
    "<3 > -> oid=8",
    "<0 1 > -> oid=3",
    "<0 2 > -> oid=5",
    "<0 3 > -> oid=9",
    "<1 2 > -> oid=6",
    "<1 3 > -> oid=10",
    "<2 3 > -> oid=12",
    "<0 1 2 > -> oid=7",
    "<0 1 3 > -> oid=11",
    "<0 2 3 > -> oid=13",
    "<1 2 3 > -> oid=14",
    "<0 1 2 3 > -> oid=15",
]


def snapshot(g):
    return [(d, g.a(d, 0), g.a(d, 1), g.a(d, 2), g.a(d, 3)) for d in range(len(g))]


def engine_lines(out):
    return [line for line in out.splitlines() if line.startswith("[DEBUG ENGINE] ")]


HOOK_FORMS = [
    pytest.param(lambda g, d: [d], id="list"),
    pytest.param(lambda g, d: tp.InputHooks([d]), id="InputHooks"),
    pytest.param(lambda g, d: [g[d]], id="list-of-Dart3D"),
    pytest.param(lambda g, d: {"a": d}, id="dict"),
    pytest.param(lambda g, d: {b"a": d}, id="dict-bytes-key"),
]


@pytest.mark.parametrize("form", HOOK_FORMS)
def test_every_hook_form_applies_at_the_dart(gmap, form, capfd):
    gmap.make_darts(3)
    gmap.apply(sew_rule(), form(gmap, 1))
    assert len(gmap) == 4
    assert gmap.a(1, 2) == 3 and gmap.a(3, 2) == 1
    assert gmap.a(0, 2) == 0 and gmap.a(2, 2) == 2
    out = capfd.readouterr().out
    assert "[DEBUG ENGINE] Apply rule sew on gmap 0" in out
    assert "[DEBUG ENGINE] created darts: 1" in out


def test_dict_hooks_go_to_the_hook_column(gmap, capfd):
    gmap.make_darts(8)
    gmap.apply(sew_rule(left_extra=True), {"other": 3, "a": 7})
    assert gmap.a(7, 2) == 8 and gmap.a(3, 2) == 3


@pytest.mark.parametrize(
    "hooks, error, text",
    [
        ({"zz": 0}, RuntimeError, UNKNOWN),
        ({"a": 2.0}, RuntimeError, CAST_ERROR),
        ({"a": -1}, RuntimeError, CAST_ERROR),
        ({"a": 2**32}, RuntimeError, CAST_ERROR),
        ({"a": "0"}, RuntimeError, CAST_ERROR),
        ({5: 0}, RuntimeError, CAST_ERROR),
        ({}, RuntimeError, UNKNOWN),
        ({"other": 1}, RuntimeError, UNKNOWN),
        ([99], RuntimeError, UNKNOWN),
        ([NONE], RuntimeError, UNKNOWN),
        ([0, 1], RuntimeError, UNKNOWN),
        ([-1], TypeError, None),
        ([1.0], TypeError, None),
        (None, TypeError, None),
    ],
)
def test_refused_hooks_change_nothing(gmap, hooks, error, text):
    gmap.make_darts(2)
    before = snapshot(gmap)
    with pytest.raises(error) as info:
        gmap.apply(sew_rule(left_extra=True), hooks)
    if text is not None:
        assert str(info.value) == text
    assert snapshot(gmap) == before


def test_default_hooks_on_a_rule_with_one_hook(gmap, capfd):
    gmap.make_darts(1)
    with pytest.raises(RuntimeError, match=UNKNOWN):
        gmap.apply(sew_rule())
    captured = capfd.readouterr()
    assert "ERROR NOT ENOUGH HOOKS!!" in captured.err
    assert engine_lines(captured.out) == ["[DEBUG ENGINE] Apply rule sew on gmap 0"]
    assert len(gmap) == 1


def pair_rule():
    """A rule without hooks that makes two darts linked in dimension 0."""
    r = tp.Rule3D("pair")
    x, y = r.make_rightnode("x", []), r.make_rightnode("y", [])
    r.linkRightNodes(0, x, y)
    r.compile()
    return r


def test_rule_without_hooks_runs_with_default_hooks(gmap, capfd):
    gmap.apply(pair_rule())
    assert len(gmap) == 2 and gmap.a(0, 0) == 1
    out = capfd.readouterr().out
    assert "[DEBUG ENGINE] size of left pattern: 1" in out
    assert "[DEBUG ENGINE] size of created darts: 2" in out


# The G-map before the application: its darts, made by make_darts (values of their own) or by
# resize (shared values), and the darts whose values were read (which may write their records).
@pytest.mark.parametrize(
    "prepare",
    [
        pytest.param(lambda g: None, id="empty"),
        pytest.param(lambda g: g.make_darts(3), id="made"),
        pytest.param(lambda g: (g.make_darts(3), g.ebd(0)), id="made-first-read"),
        pytest.param(lambda g: (g.make_darts(3), g.ebd123(2).get("k")), id="made-all-read"),
        pytest.param(lambda g: (g.resize(3), g.ebd(1)), id="resized-read"),
        pytest.param(lambda g: (g.make_darts(2), g.resize(3), g.ebd(2), g[1].ebd), id="made-resized-read"),
        pytest.param(lambda g: (g.make_darts(5), g.ebd(4), g.resize(3)), id="read-then-shrunk"),
        pytest.param(lambda g: (g.apply(pair_rule()), g.ebd(1)), id="applied-read"),
    ],
)
def test_make_darts_lines_of_an_application_give_the_table_sizes(gmap, capfd, prepare):
    prepare(gmap)
    first = len(gmap)
    capfd.readouterr()
    gmap.apply(pair_rule())
    lines = engine_lines(capfd.readouterr().out)
    start = lines.index("[DEBUG ENGINE] make_darts: 2")
    assert lines[start : start + 7] == [
        "[DEBUG ENGINE] make_darts: 2",
        f"[DEBUG ENGINE] first index: {first}",
        f"[DEBUG ENGINE] resize darts : {first + 2}",
        f"[DEBUG ENGINE] resize ebds : {first + 2}",
        "[DEBUG ENGINE] size of created darts: 2",
        f"[DEBUG ENGINE] last index: {first + 2}",
        "[DEBUG ENGINE] end fill new darts. ",
    ]
    assert lines[start - 1] == "[DEBUG ENGINE] size of deleted darts: 0"
    assert lines[start + 7] == "[DEBUG ENGINE] created darts: 2"


@pytest.mark.parametrize("args", [(None,), ("rule",), (tp.Rule3D("r"), [0], 1)])
def test_apply_argument_errors(gmap, args):
    with pytest.raises(TypeError):
        gmap.apply(*args)


def test_expression_replaces_the_slot_dictionary(gmap, capfd):
    seen = []

    def value(ctx):
        seen.append((ctx.rowid, ctx.rnodeid, ctx.leftdart.id, ctx.rightdart.id))
        return ctx.leftpattern[0].id * 10

    gmap.make_darts(1)
    gmap.ebd0(0)["old"] = 1
    gmap.apply(sew_rule([tp.Expression3D("v", [0], value)]), [0])
    assert seen == [(0, 1, NONE, 1)]
    assert gmap.ebd0(1) == {"v": 0}
    assert gmap.ebd0(0) == {"old": 1}


def test_module_apply_rule_prints_the_orbit_table(modeler, capfd):
    g = modeler.make_gmap()
    g.make_darts(1)
    tp.applyRule(modeler, g, sew_rule(), tp.InputHooks([0]))
    lines = capfd.readouterr().out.splitlines()
    assert lines[-16:] == OID_TABLE
    assert lines[-17].startswith("[DEBUG ENGINE] Rule completly applied : ")
    assert g.a(0, 2) == 1


def test_module_apply_rule_reports_its_own_modeler(modeler, capfd):
    other = tp.Modeler3D("other")
    g = modeler.make_gmap()
    g.make_darts(1)
    names = []
    tp.applyRule(other, g, sew_rule([tp.Expression3D("v", [], lambda c: names.append(c.modeler.name))]),
                 tp.InputHooks([0]))
    assert names == ["other"]


@pytest.mark.parametrize(
    "args",
    [
        lambda m, g, r: (m, g, r, [0]),
        lambda m, g, r: (None, g, r, tp.InputHooks([0])),
        lambda m, g, r: (m, None, r, tp.InputHooks([0])),
        lambda m, g, r: (m, g, None, tp.InputHooks([0])),
        lambda m, g, r: (m, g, r, None),
    ],
)
def test_module_apply_rule_argument_errors(modeler, args, capfd):
    g = modeler.make_gmap()
    g.make_darts(1)
    with pytest.raises(TypeError):
        tp.applyRule(*args(modeler, g, sew_rule()))
    assert "oid=" not in capfd.readouterr().out


def test_module_apply_rule_prints_no_table_after_an_error(modeler, capfd):
    g = modeler.make_gmap()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.applyRule(modeler, g, sew_rule(), tp.InputHooks())
    assert "oid=" not in capfd.readouterr().out


def test_raising_expression_reaches_the_caller(gmap, capfd):
    gmap.make_darts(1)
    with pytest.raises(ZeroDivisionError):
        gmap.apply(sew_rule([tp.Expression3D("v", [0], lambda c: 1 / 0)]), [0])
    captured = capfd.readouterr()
    assert "[ERROR] Exception occurred while evaluating expressions: " in captured.err
    assert engine_lines(captured.out)[-1].startswith("[DEBUG ENGINE] compute ebd values for every darts : ")
    assert gmap.a(0, 2) == 0 and gmap.a(1, 2) == 1


# Changes that an expression might make to the rule being applied: each one
# would pull the node lists or arcs from under the engine, so each is refused.
EDITS = [
    pytest.param(lambda r: r.make_rightnode("z", []), id="make_rightnode"),
    pytest.param(lambda r: r.make_leftnode("z", []), id="make_leftnode"),
    pytest.param(lambda r: r.rightnode(0).__setitem__(0, 99), id="setitem-right"),
    pytest.param(lambda r: r.leftnode(0).__setitem__(1, 99), id="setitem-left"),
    pytest.param(lambda r: r.linkRightNodes(0, r.rightnode(0), r.rightnode(1)), id="linkRightNodes"),
    pytest.param(lambda r: r.linkLeftNodes(0, r.leftnode(0)), id="linkLeftNodes"),
    pytest.param(lambda r: r.compile(), id="compile"),
]


@pytest.mark.parametrize("edit", EDITS)
def test_rule_cannot_change_while_it_is_applied(gmap, edit, capfd):
    holder = {}

    def expr(ctx):
        edit(holder["rule"])
        return 0

    r = tp.Rule3D("busy")
    r.make_leftnode("a", [], True)
    ra = r.make_rightnode("a", [])
    rb = r.make_rightnode("b", [], [tp.Expression3D("v", [0], expr)])
    r.linkRightNodes(2, ra, rb)
    holder["rule"] = r
    gmap.make_darts(1)
    with pytest.raises(RuntimeError, match="being applied"):
        gmap.apply(r, [0])
    assert (r.leftsize, r.rightsize) == (1, 2)
    assert [list(n) for n in r.rightnodes] == [[NONE, NONE, 1, NONE], [NONE, NONE, 0, NONE]]
    # Once the application is over, the rule can be changed again.
    r.rightnode(0)[0] = 0
    assert r.rightnode(0)[0] == 0


def test_expression_may_apply_rules_including_the_same_one(modeler, capfd):
    g = modeler.make_gmap()
    h = modeler.make_gmap()
    h.make_darts(2)
    inner = sew_rule()
    applied = []

    def nested(ctx):
        if not applied:
            applied.append(ctx.rowid)
            h.apply(inner, [0])
            ctx.gmap.apply(outer, [ctx.leftdart.id if ctx.leftdart.id != NONE else 0])
        return 1

    outer = sew_rule([tp.Expression3D("v", [0], nested)])
    g.make_darts(1)
    g.apply(outer, [0])
    assert h.a(0, 2) == 2
    assert len(g) == 3


def test_threads_applying_rules_with_expressions_do_not_block(modeler, capfd):
    errors = []

    def work():
        try:
            g = modeler.make_gmap()
            g.make_darts(20)
            r = sew_rule([tp.Expression3D("v", [0], lambda c: c.rightdart.id)])
            for d in range(20):
                g.apply(r, [d])
            assert all(g.a(d, 2) == 20 + d for d in range(20))
        except Exception as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
