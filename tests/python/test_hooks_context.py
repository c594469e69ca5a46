import gc
import weakref

import pytest

import talvikpy_bin as tp
from helpers import NULL


# ---------------------------------------------------------------- InputHooks


def test_input_hooks_class_doc():
    assert tp.InputHooks.__doc__ == (
        "A class representing atomic input hooks for the Modeler3D - allows users to define where an "
        "operation should be applied in the model by specifying darts"
    )


def test_empty_hooks():
    h = tp.InputHooks()
    assert h.sizeCol() == 0
    assert h.sizeRow(0) == 0
    assert h[0, 0] == NULL
    assert str(h) == repr(h) == "InputHooks<col=0>"
    assert str(tp.InputHooks([])) == "InputHooks<col=0>"


@pytest.mark.parametrize(
    "index, expected",
    [((0, 0), 4), ((1, 0), 9), ([1, 0], 9), ((1, 1), NULL), ((2, 0), NULL), ((0, 7), NULL)],
)
def test_hooks_indexing(index, expected):
    assert tp.InputHooks([4, 9])[index] == expected


def test_hooks_sizes_and_text():
    h = tp.InputHooks([3, 5])
    assert h.sizeCol() == 2
    assert [h.sizeRow(i) for i in range(4)] == [1, 1, 0, 0]
    assert str(h) == repr(h) == "InputHooks<col=2;row0=1;row1=1>"


def test_hooks_from_handles_of_two_gmaps_keep_only_ids(modeler):
    g1, g2 = modeler.make_gmap(), modeler.make_gmap()
    a = g1.make_darts(3)[2]
    b = g2.make_darts(1)[0]
    h = tp.InputHooks([a, b])
    assert (h[0, 0], h[1, 0]) == (2, 0)
    assert h.sizeCol() == 2


@pytest.mark.parametrize(
    "args",
    [([-1],), ([2**32],), ([1.5],), ([None],), ("ab",), (None,)],
)
def test_hooks_bad_constructor_arguments(args):
    with pytest.raises(TypeError):
        tp.InputHooks(*args)


@pytest.mark.parametrize("index", [(0, 0, 0), (0,), (-1, 0), (0.0, 0)])
def test_hooks_bad_index(index):
    with pytest.raises(TypeError):
        tp.InputHooks([1])[index]


def test_hooks_member_docs():
    assert tp.InputHooks.__getitem__.__doc__.strip().endswith(
        "returns the dart at index col=pair.first and row=pair.second"
    )
    assert tp.InputHooks.sizeCol.__doc__.strip().endswith("returns the number of col in the hooks")
    assert tp.InputHooks.sizeRow.__doc__.strip().endswith("returns the number of row in the hooks")


# ---------------------------------------------------------------- Context3D built from Python


def test_context_class_doc():
    assert tp.Context3D.__doc__ == (
        "A class representing the context in which 3D expressions are evaluated - contains information "
        "about the current state of the model and the gmap"
    )


def make_context():
    # Every argument is a temporary that only the context may keep.
    m = tp.Modeler3D("ctxmodeler")
    g = m.make_gmap()
    g.make_darts(3)
    return tp.Context3D(m, tp.Rule3D("ctxrule"), g, [2, NULL, 0], 5, 1, 2, 0)


def test_context_from_constructor_owns_and_keeps_what_it_shows():
    c = make_context()
    gc.collect()
    assert str(c) == repr(c) == "ExprContext<ctxmodeler>"
    assert c.modeler.name == "ctxmodeler"
    assert c.rule.name == "ctxrule"
    assert c.gmap.id == 0 and len(c.gmap) == 3
    assert (c.rowid, c.rnodeid) == (5, 1)
    assert [int(d) for d in c.leftpattern] == [2, NULL, 0]
    assert int(c.leftdart) == 2 and c.leftdart.exists()
    assert int(c.rightdart) == 0
    assert c.leftpattern[1].exists() is False


def test_context_object_properties_are_the_objects_given(modeler, gmap):
    r = tp.Rule3D("r")
    c = tp.Context3D(modeler, r, gmap, [], 0, 0, NULL, NULL)
    assert c.modeler is modeler
    assert c.rule is r
    assert c.gmap is gmap


def test_context_fields_are_read_only(modeler, gmap):
    c = tp.Context3D(modeler, tp.Rule3D("r"), gmap, [], 0, 0, 0, 0)
    for field in ("rowid", "rnodeid", "leftpattern", "leftdart", "rightdart", "modeler", "gmap", "rule"):
        with pytest.raises(AttributeError):
            setattr(c, field, 1)


@pytest.mark.parametrize(
    "bad",
    [
        dict(modeler=None),
        dict(rule=None),
        dict(gmap=None),
        dict(leftpattern=[-1]),
        dict(rowid=-1),
        dict(rid=2**32),
    ],
)
def test_context_bad_arguments(modeler, gmap, bad):
    args = dict(modeler=modeler, rule=tp.Rule3D("r"), gmap=gmap, leftpattern=[], rowid=0, rnodeid=0, lid=0, rid=0)
    args.update(bad)
    with pytest.raises(TypeError):
        tp.Context3D(**args)


def test_context_member_docs():
    assert tp.Context3D.leftpattern.__doc__ == "returns the left pattern as a list of Dart3D"
    assert tp.Context3D.leftdart.__doc__ == "returns the left dart of the context"
    assert tp.Context3D.rightdart.__doc__ == "returns the right dart of the context"


# ---------------------------------------------------------------- Context3D given to expressions


def square_face(g):
    """An isolated square face of 8 darts; returns the dart ids."""
    d = [int(x) for x in g.make_darts(8)]
    for i in range(0, 8, 2):
        g.linkAlpha(0, d[i], d[i + 1])
        g.linkAlpha(1, d[i + 1], d[(i + 2) % 8])
    return d


def test_context_seen_by_expressions_of_created_and_kept_nodes(modeler, gmap):
    square_face(gmap)
    seen = []

    def record(tag):
        def f(c):
            seen.append((tag, c))
            return c.rowid

        return f

    rule = tp.Rule3D("kept and created")
    rule.make_leftnode("a", [0, 1], True)
    rule.make_rightnode("a", [0, 1], [tp.Expr3DEbd0("k", record("kept"))])
    rule.make_rightnode("n", [-1, -1], [tp.Expr3DEbd0("c", record("created"))])
    rule.compile()
    gmap.apply(rule, [0])

    assert len(seen) == 16
    rows = set()
    for tag, c in seen:
        assert c.gmap is gmap
        assert c.rule is rule
        assert c.modeler is modeler
        assert str(c) == "ExprContext<talvikmodeler>"
        left = [int(d) for d in c.leftpattern]
        assert len(left) == 1
        rows.add(c.rowid)
        if tag == "kept":
            assert c.rnodeid == 0
            assert int(c.leftdart) == left[0] == int(c.rightdart)
        else:
            assert c.rnodeid == 1
            assert int(c.leftdart) == NULL and not c.leftdart.exists()
            assert int(c.rightdart) >= 8
            assert c.rightdart.gmapid == gmap.id
    assert rows == set(range(8))
    # The contexts were kept past the application: they still show their own rows.
    assert sorted(int(c.leftpattern[0]) for tag, c in seen if tag == "kept") == list(range(8))


def test_kept_context_survives_its_modeler_rule_and_gmap_references():
    kept = []

    def run():
        m = tp.Modeler3D("gone")
        g = m.make_gmap()
        rule = tp.Rule3D("once")
        rule.make_rightnode("n", [], [tp.Expression3D("x", [], lambda c: kept.append(c) or 0)])
        rule.compile()
        g.apply(rule)

    run()
    gc.collect()
    (c,) = kept
    assert c.modeler.name == "gone"
    assert c.rule.name == "once"
    assert len(c.gmap) == 1
    assert c.rightdart.exists()
    assert c.leftpattern == []


def test_contexts_never_change_under_a_script_that_keeps_them(modeler, gmap):
    """However a script holds on to a context (a reference, a weak reference, a reference
    dropped again before the call ends), what it sees stays the row it was given for."""
    square_face(gmap)
    kept, weak, dropped = [], [], []

    def value(c):
        row = c.rowid
        if row % 3 == 0:
            kept.append((row, c))
        elif row % 3 == 1:
            weak.append((row, weakref.ref(c)))
        else:
            dropped.append(c)
            dropped.pop()
        return row

    rule = tp.Rule3D("keep")
    rule.make_leftnode("a", [0, 1], True)
    rule.make_rightnode("a", [0, 1], [tp.Expr3DEbd0("k", value), tp.Expr3DEbd1("l", value)])
    rule.compile()
    gmap.apply(rule, [0])
    assert len(kept) == 6 and len(weak) == 6
    for row, c in kept:
        assert c.rowid == row
    for row, ref in weak:
        c = ref()
        assert c is None or c.rowid == row
    assert sorted(gmap.ebd0(d)["k"] for d in range(8)) == list(range(8))
