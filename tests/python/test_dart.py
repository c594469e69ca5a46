import gc

import pytest

import talvikpy_bin as tp
from helpers import NULL, UNKNOWN


@pytest.fixture
def g(gmap):
    gmap.make_darts(13)
    return gmap


def test_copy_constructor_and_hash(g):
    d = g[12]
    c = tp.Dart3D(d)
    assert c == d and c is not d
    assert hash(c) == hash(d) == d.id == int(d) == 12
    assert len({c, d}) == 1
    assert (d.gmapid, d.id) == (0, 12)


def test_text_forms(g):
    d = g[12]
    assert str(d) == repr(d) == "Dart(0, 12)"
    assert tp.Dart3D.__str__.__doc__.count("__str__(self") == 2
    assert tp.Dart3D.__repr__.__doc__.count("__repr__(self") == 2


def test_dart_takes_a_handle_as_self_and_names_its_result(g):
    assert tp.Dart3D.dart.__doc__.startswith("dart(self: talvikpy_bin.Dart3D) -> talvikpy_bin.RawDart3D\n")
    for self in (7, "x", g[7].dart(), None):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            tp.Dart3D.dart(self)


def test_same_ids_from_other_modelers_or_gmaps(modeler, g):
    other_modeler = tp.Modeler3D()
    other_modeler.make_gmap().make_darts(13)
    second = modeler.make_gmap()
    second.make_darts(13)
    d = g[5]
    for other in (other_modeler.gmap(0)[5], second[5]):
        assert not d == other and d != other
        assert hash(d) == hash(other)
        assert not d < other and not d > other
        assert d <= other and d >= other


@pytest.mark.parametrize("op,other,expected", [
    ("__lt__", 6, True), ("__le__", 5, True), ("__gt__", 6, False), ("__ge__", 4, True), ("__eq__", 5, True),
    ("__ne__", 5, False),
])
def test_order_by_dart_id(g, op, other, expected):
    assert getattr(g[5], op)(g[other]) is expected


@pytest.mark.parametrize("other", [-1, 5.0, "5", None, NULL + 1])
def test_comparison_operands_that_do_not_convert(g, other):
    d = g[5]
    assert d == 5
    for op in ("__eq__", "__ne__", "__lt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(d, op)(other)


def test_neighbours_of_a_free_dart(g):
    d = g[3]
    assert d.a(0) == d and d(1) == d and d[2] == d and d.alpha(3) == d
    assert d.isFree(0)
    for dim in (4, 9):
        assert d.alpha(dim) == d and d.isFree(dim)
    g.linkAlpha(0, 3, 4)
    assert d.alpha(4) == d and d.isFree(9)


@pytest.mark.parametrize("link", [
    lambda d, e: d.set(0, e), lambda d, e: d.setAlpha(0, e), lambda d, e: d.__setitem__(0, e),
])
def test_link_frees_former_partners(g, link):
    g.linkAlpha(0, 1, 2)
    g.linkAlpha(0, 3, 4)
    d, e = g[1], g[3]
    assert link(d, e) is None
    assert d.a(0) == e and e.a(0) == d and not d.isFree(0)
    assert g[2].isFree(0) and g[4].isFree(0)


def test_link_with_itself_and_in_high_dimensions(g):
    g.linkAlpha(0, 1, 2)
    d = g[1]
    assert d.set(4, g[5]) is None
    d[7] = g[5]
    assert d.a(0) == g[2]
    d.set(0, d)
    assert d.isFree(0) and g[2].isFree(0)


def test_delete(g):
    g.linkAlpha(0, 6, 7)
    d = g[7]
    d.delete()
    assert not d.exists() and not d and d.id == 7
    assert not d.isFree(0) and not d.isFree(5)
    assert not d.dart().exists()
    neighbour = g[6].a(0)
    assert neighbour.id == NULL and not neighbour


def test_null_handle(g):
    g[7].delete()
    null = g.get(7)
    assert (null.id, int(null), bool(null)) == (NULL, NULL, False)
    for use in (null.dart, lambda: null.isFree(0), lambda: null.a(0), lambda: null.set(0, g[1]),
                lambda: null.orbit([0])):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            use()
    null.delete()
    assert len(g) == 13 and g.exists(6)


def test_handle_beyond_a_shrunk_gmap(g):
    d = g[10]
    g.resize(5)
    assert not d and not d.exists()
    for use in (d.dart, lambda: d.isFree(0), lambda: d.a(0), lambda: d.set(0, g[1]), lambda: g[1].set(0, d)):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            use()
    d.delete()
    assert [int(x) for x in g] == [0, 1, 2, 3, 4]


def test_handle_survives_growth(g):
    d = g[3]
    g.make_darts(500)
    g.linkAlpha(2, 3, 400)
    assert d[2].id == 400 and d


def test_orbits(g):
    for a, b, dim in ((0, 1, 0), (1, 2, 1), (2, 3, 0)):
        g.linkAlpha(dim, a, b)
    d = g[0]
    assert d.orbit([0, 1]) == d.orbit(tp.Orbit([0, 1])) == {0, 1, 2, 3}
    assert d.orbit([]) == {0}
    g[12].delete()
    assert d.orbit([-42]) == set(range(12))
    with pytest.raises(TypeError):
        d.orbit("01")


def test_modeler_property(modeler, g):
    assert g[0].modeler is modeler
    copy = tp.Modeler3D(modeler)
    assert copy.gmap(0)[0].modeler is modeler


def test_handle_whose_modeler_is_gone():
    d = tp.Modeler3D().make_gmap().make_darts(3)[2]
    gc.collect()
    assert (d.id, d.gmapid, int(d), hash(d), d == 2, bool(d), d.exists()) == (2, 0, 2, 2, True, False, False)
    assert d == tp.Dart3D(d) and d <= d
    for use in (d.dart, lambda: d.modeler, lambda: d.a(0), lambda: d.isFree(0), d.delete, lambda: d.set(0, d),
                lambda: d.orbit([0])):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            use()


@pytest.mark.parametrize("call", [
    lambda d: d.a(-1), lambda d: d(1.0), lambda d: d.isFree(NULL + 1), lambda d: d.set(0, None),
    lambda d: d.set(0, 3), lambda d: tp.Dart3D(None), lambda d: tp.Dart3D(),
])
def test_arguments_that_do_not_convert(g, call):
    with pytest.raises(TypeError):
        call(g[3])


@pytest.mark.parametrize("use", [
    lambda b, d: b.id, lambda b, d: b.gmapid, lambda b, d: str(b), lambda b, d: hash(b), lambda b, d: bool(b),
    lambda b, d: b.dart(), lambda b, d: b.a(0), lambda b, d: b.set(0, d), lambda b, d: d.set(0, b), lambda b, d: b == d,
    lambda b, d: d == b, lambda b, d: d < b, lambda b, d: b.isFree(0), lambda b, d: b.delete(), lambda b, d: b.modeler,
    lambda b, d: b.orbit([0]), lambda b, d: d.orbit(tp.Orbit.__new__(tp.Orbit)), lambda b, d: tp.Dart3D(b),
])
def test_allocated_but_unconstructed_handle_is_refused(g, use):
    # `__new__` allocates without constructing: reading it would read raw memory.
    blank = tp.Dart3D.__new__(tp.Dart3D)
    with pytest.raises(TypeError, match="No constructor defined!"):
        use(blank, g[1])


def test_a_second_init_leaves_a_dart_from_make_darts_as_it_was(gmap):
    # The binding library ignores __init__ on an object it made; bulk-made darts are no exception.
    darts = gmap.make_darts(3)
    seen = {darts[1]}
    darts[1].__init__(gmap[2])
    assert darts[1].id == 1 and darts[1] in seen
