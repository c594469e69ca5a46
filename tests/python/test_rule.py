import gc

import pytest

import talvikpy_bin as tp
from helpers import UNKNOWN

NONE = 4294967295


# --- RuleNodeMultiplicity -------------------------------------------------


@pytest.mark.parametrize("a, b, lo, hi", [(5, 2, 2, 5), (2, 5, 2, 5), (0, 0, 0, 0), (7, 7, 7, 7)])
def test_multiplicity_orders_its_bounds(a, b, lo, hi):
    m = tp.RuleNodeMultiplicity(a, b)
    assert (m.min(), m.max()) == (lo, hi)
    assert str(m) == repr(m) == f"Multiplicity<min={lo};max={hi}>"
    assert m == tp.RuleNodeMultiplicity(hi, lo)
    assert not (m != tp.RuleNodeMultiplicity(lo, hi))


def test_multiplicity_comparisons_are_plain_methods():
    m = tp.RuleNodeMultiplicity(1, 1)
    assert m != tp.RuleNodeMultiplicity(1, 2)
    with pytest.raises(TypeError):
        m == 5  # noqa: B015
    with pytest.raises(TypeError):
        {m}
    with pytest.raises(TypeError):
        tp.RuleNodeMultiplicity(-1, 2)


# --- nodes -----------------------------------------------------------------


def test_free_standing_left_node():
    n = tp.RuleNodeLeft3D("a", 3, [0, -1, 2], True, tp.RuleNodeMultiplicity(2, 4))
    assert (n.name, n.id, n.isHook, int(n)) == ("a", 3, True, 3)
    assert n.multiplicity == tp.RuleNodeMultiplicity(2, 4)
    assert str(n) == repr(n) == "RuleNodeLeft<id=3;hook;name=a;orbit=<0 -1 2 >>"
    assert list(n) == [NONE] * 4
    n[2] = 9
    assert n[2] == 9
    plain = tp.RuleNodeLeft3D("b", NONE, [])
    assert (plain.isHook, int(plain)) == (False, -1)
    assert plain.multiplicity == tp.RuleNodeMultiplicity(1, 1)
    assert str(plain) == "RuleNodeLeft<id=4294967295;name=b;orbit=<>>"


@pytest.mark.parametrize("op", ["get", "set"])
def test_node_arcs_beyond_dimension_raise_index_error(op):
    n = tp.RuleNodeLeft3D("a", 0, [])
    with pytest.raises(IndexError):
        if op == "get":
            n[4]
        else:
            n[4] = 1
    with pytest.raises(TypeError):
        n[-1]


def test_right_node_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        tp.RuleNodeRight3D()


# --- Rule3D ----------------------------------------------------------------


def test_new_rule():
    r = tp.Rule3D("r")
    assert (r.name, r.category, r.isCompiled) == ("r", "", False)
    assert (r.countHooks, r.hooks, r.leftsize, r.rightsize) == (0, [], 0, 0)
    assert (r.sizeCreated, r.sizeKept, r.sizeDeleted) == (0, 0, 0)
    assert r.assoc(0) == NONE
    assert str(r) == repr(r) == "Rule<name=r;cat=;compiled=0;hooks=0;leftsize=0;rightsize=0>"
    assert tp.Rule3D("s", "cat").category == "cat"


def test_signatures_show_the_defaults():
    doc = tp.Rule3D.make_rightnode.__doc__
    assert "exprs: list[talvikpy_bin.Expression3D] = []" in doc or "= []" in doc
    assert "Multiplicity<min=1;max=1>" in doc
    assert "isHook: bool = False" in tp.Rule3D.make_leftnode.__doc__
    assert "category: str = ''" in tp.Rule3D.__init__.__doc__


def make_abc():
    r = tp.Rule3D("abc", "test")
    a = r.make_leftnode("a", [0, 1], True)
    b = r.make_leftnode("b", [])
    ra = r.make_rightnode("a", [0, 1])
    rc = r.make_rightnode("c", [])
    return r, a, b, ra, rc


def test_compiled_rule_queries():
    r, a, b, ra, rc = make_abc()
    assert (r.sizeCreated, r.sizeKept, r.sizeDeleted) == (0, 0, 0)
    r.compile()
    assert r.isCompiled
    assert r.keptRightNodesID == [0]
    assert r.createdRightNodesID == [1]
    assert r.deletedLeftNodesID == [1]
    assert (r.sizeKept, r.sizeCreated, r.sizeDeleted) == (1, 1, 1)
    assert (r.assoc(0), r.assoc(1), r.assoc(7), r.assoc(10**9)) == (0, NONE, NONE, NONE)
    assert r.isKept(0) and r.isCreated(1) and r.isDeleted(1) and not r.isDeleted(0)
    assert r.hooks == [0] and r.countHooks == 1
    assert str(r).endswith(";compiled=1;hooks=1;leftsize=2;rightsize=2>")


def test_role_queries_of_uncompiled_rule_read_missing_entries_as_none():
    r, *_ = make_abc()
    assert r.isCreated(0) and r.isDeleted(0) and not r.isKept(0)
    assert r.isCreated(99) and not r.isKept(99)


def test_make_leftnode_returns_an_independent_copy():
    r = tp.Rule3D("r")
    a = r.make_leftnode("a", [0, 1], True)
    assert (a.id, a.isHook, a[0], int(a)) == (0, True, NONE, 0)
    assert a.multiplicity == tp.RuleNodeMultiplicity(1, 1)
    a[0] = 5
    assert r.leftnode(0)[0] == NONE
    ref = r.leftnode(0)
    ref[0] = 7
    assert r.leftnode("a")[0] == 7
    assert a[0] == 5
    copies = r.leftnodes
    copies[0][1] = 3
    assert r.leftnode(0)[1] == NONE


def test_right_node_reference_and_copy():
    r = tp.Rule3D("r")
    c = r.make_rightnode("c", [])
    assert (c.name, c.id, int(c)) == ("c", 0, 0)
    assert str(c) == "RuleNodeRight<id=0;name=c;exprs=16;orbit=<>>"
    r.rightnode("c")[3] = 0
    assert r.rightnode(0)[3] == 0 and c[3] == NONE
    assert [n.name for n in r.rightnodes] == ["c"]


def test_reference_survives_growth_of_the_node_list():
    r = tp.Rule3D("r")
    r.make_leftnode("first", [])
    ref = r.leftnode(0)
    for i in range(200):
        r.make_leftnode(f"n{i}", [0])
    assert ref.name == "first"
    ref[1] = 4
    assert r.leftnode(0)[1] == 4


@pytest.mark.parametrize("side", ["leftnode", "rightnode"])
def test_references_to_one_node_are_one_object(side):
    r = tp.Rule3D("r")
    r.make_leftnode("a", [0], True)
    r.make_leftnode("b", [0])
    r.make_rightnode("a", [0])
    r.make_rightnode("b", [0])
    get = getattr(r, side)
    cls = "RuleNodeLeft3D" if side == "leftnode" else "RuleNodeRight3D"
    assert get.__doc__.count(f") -> talvikpy_bin.{cls}\n") == 2
    ref = get(1)
    assert get(1) is ref and get("b") is ref
    assert get(0) is not ref
    assert getattr(r, side + "s")[1] is not ref  # copies stay copies
    del ref
    gc.collect()
    again = get(1)
    assert again.name == "b" and get(1) is again


def test_reference_keeps_the_rule_alive():
    r = tp.Rule3D("r")
    r.make_rightnode("x", [2])
    ref = r.rightnode("x")
    del r
    gc.collect()
    assert str(ref) == "RuleNodeRight<id=0;name=x;exprs=16;orbit=<2 >>"


def test_multiplicity_given_to_make_leftnode():
    r = tp.Rule3D("r")
    n = r.make_leftnode("a", [], True, tp.RuleNodeMultiplicity(2, 3))
    assert n.multiplicity == tp.RuleNodeMultiplicity(3, 2)
    assert not r.match(tp.InputHooks([0]))
    assert not r.match(tp.InputHooks())


def test_match_counts_hook_columns_and_multiplicities():
    r = tp.Rule3D("r")
    r.make_leftnode("a", [], True)
    r.make_leftnode("b", [], True, tp.RuleNodeMultiplicity(0, 1))
    assert r.match(tp.InputHooks([1, 2]))
    assert not r.match(tp.InputHooks([1]))


def test_link_left_nodes_uses_ids_and_frees_former_partners():
    r = tp.Rule3D("r")
    a, b, c = (r.make_leftnode(n, []) for n in "abc")
    r.linkLeftNodes(0, a, b)
    assert (r.leftnode(0)[0], r.leftnode(1)[0]) == (1, 0)
    assert (a[0], b[0]) == (NONE, NONE)
    r.linkLeftNodes(0, a, c)
    assert [r.leftnode(i)[0] for i in range(3)] == [2, 1, 0]
    r.linkLeftNodes(0, c)
    assert [r.leftnode(i)[0] for i in range(3)] == [0, 1, 2]


def test_link_right_nodes():
    r = tp.Rule3D("r")
    x, y = r.make_rightnode("x", []), r.make_rightnode("y", [])
    r.linkRightNodes(2, x, y)
    assert (r.rightnode(0)[2], r.rightnode(1)[2]) == (1, 0)
    r.linkRightNodes(2, y)
    assert (r.rightnode(0)[2], r.rightnode(1)[2]) == (0, 1)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda r, a, b: r.linkLeftNodes(4, a, b), RuntimeError),
        (lambda r, a, b: r.linkLeftNodes(-1, a, b), TypeError),
        (lambda r, a, b: r.linkLeftNodes(0, a, None), TypeError),
        (lambda r, a, b: r.linkLeftNodes(0, a, tp.RuleNodeLeft3D("far", 40, [])), RuntimeError),
        (lambda r, a, b: r.leftnode("missing"), RuntimeError),
        (lambda r, a, b: r.rightnode("missing"), RuntimeError),
        (lambda r, a, b: r.leftnode(2), IndexError),
        (lambda r, a, b: r.rightnode(0), IndexError),
        (lambda r, a, b: r.leftnode(-1), TypeError),
        (lambda r, a, b: r.make_leftnode("c", [], False, None), TypeError),
        (lambda r, a, b: r.make_rightnode("c", [], [None]), TypeError),
        (lambda r, a, b: r.make_rightnode("c", [], [5]), TypeError),
        (lambda r, a, b: r.match(None), TypeError),
    ],
)
def test_rule_errors_leave_the_rule_unchanged(call, error):
    r = tp.Rule3D("r")
    a, b = r.make_leftnode("a", []), r.make_leftnode("b", [])
    before = [list(n) for n in r.leftnodes]
    with pytest.raises(error) as info:
        call(r, a, b)
    if error is RuntimeError:
        assert str(info.value) == UNKNOWN
    assert [list(n) for n in r.leftnodes] == before
    assert (r.leftsize, r.rightsize) == (2, 0)


def test_arcs_set_to_no_node_are_refused_by_link():
    r = tp.Rule3D("r")
    a, b = r.make_leftnode("a", []), r.make_leftnode("b", [])
    r.leftnode(0)[0] = 77
    with pytest.raises(RuntimeError, match=UNKNOWN):
        r.linkLeftNodes(0, a, b)
    assert (r.leftnode(0)[0], r.leftnode(1)[0]) == (77, NONE)


def test_compile_closes_the_node_lists():
    r, *_ = make_abc()
    r.compile()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        r.make_rightnode("z", [])
    with pytest.raises(RuntimeError, match=UNKNOWN):
        r.make_leftnode("z", [])
    assert (r.leftsize, r.rightsize) == (2, 2)
    assert r.compile() is None
    assert r.keptRightNodesID == [0]


def test_repeated_names_pair_with_the_first():
    r = tp.Rule3D("r")
    for _ in range(2):
        r.make_leftnode("x", [])
        r.make_rightnode("x", [])
    r.compile()
    assert [r.assoc(i) for i in range(2)] == [0, 0]
    assert r.deletedLeftNodesID == [] and r.createdRightNodesID == []


def test_copy_constructor_gives_an_independent_compiled_rule():
    r, *_ = make_abc()
    r.compile()
    c = tp.Rule3D(r)
    assert str(c) == str(r)
    assert (c.keptRightNodesID, c.createdRightNodesID, c.deletedLeftNodesID) == ([0], [1], [1])
    c.leftnode(0)[0] = 1
    assert r.leftnode(0)[0] == NONE
    with pytest.raises(TypeError):
        tp.Rule3D(None)


def test_expressions_go_to_the_node_and_survive_copies():
    calls = []

    def f(ctx):
        calls.append(ctx.rnodeid)
        return 1

    r = tp.Rule3D("r")
    n = r.make_rightnode("n", [], [tp.Expression3D("v", [0], f)])
    assert str(n) == "RuleNodeRight<id=0;name=n;exprs=16;orbit=<>>"
    c = tp.Rule3D(r)
    del r, n
    gc.collect()
    assert c.rightnode(0).name == "n"
