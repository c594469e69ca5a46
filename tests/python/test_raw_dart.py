import gc
import weakref

import pytest

import talvikpy_bin as tp
from helpers import NULL, UNKNOWN


@pytest.fixture
def g(gmap):
    gmap.make_darts(10)
    return gmap


@pytest.fixture
def r7(g):
    return g[7].dart()


def test_fresh_record(r7):
    assert (r7.id, int(r7), str(r7), repr(r7)) == (7, 7, "Dart<7>", "Dart<7>")
    assert r7.exists()
    for dim in (0, 1, 2, 3, 4, 9):
        assert r7[dim] == r7(dim) == r7.alpha(dim) == 7
        assert r7.isFree(dim)
    assert r7.a(0) is r7
    assert r7.a(9) is r7


def test_one_object_per_live_record(g, r7):
    assert g[7].dart() is r7
    assert g.get(7).dart() is r7
    g.linkAlpha(1, 7, 8)
    r8 = r7.a(1)
    assert r8.id == 8
    assert g[8].dart() is r8 and r8.a(1) is r7


def test_a_dead_record_object_is_replaced(g):
    d = g[7]
    first = weakref.ref(d.dart())
    gc.collect()
    assert first() is None
    again = d.dart()
    assert again.id == 7 and d.dart() is again


def test_record_keeps_its_handle_alive(g):
    d = g[7]
    alive = weakref.ref(d)
    r = d.dart()
    del d
    gc.collect()
    assert alive() is not None
    del r
    gc.collect()
    assert alive() is None


def test_one_sided_write(g, r7):
    r7[0] = 3
    assert r7[0] == 3
    assert g[3].dart()[0] == 3
    assert g[7].a(0).id == 3
    assert g[3].a(0).id == 3


def test_explicit_setitem_returns_a_detached_copy(g, r7):
    copy = r7.__setitem__(2, 5)
    assert isinstance(copy, tp.RawDart3D) and copy is not r7
    assert (copy.id, copy[2], r7[2]) == (7, 5, 5)
    copy[1] = 4
    copy.delete()
    assert not copy.exists() and copy[0] == NULL
    assert r7.exists() and r7[1] == 7 and g.exists(7)


def test_copy_links_through_the_table(g, r7):
    copy = r7.__setitem__(5, 0)
    assert copy.set(3, g[8].dart()) is copy
    assert r7[3] == 8 and g[8].dart()[3] == 7
    # The copy's own links are detached: it still reads itself in 3, and that id names r7's record.
    assert copy[3] == 7 and copy.a(3) is r7


def test_set_links_both_ways_and_frees_former_partners(g, r7):
    g.linkAlpha(1, 7, 2)
    g.linkAlpha(1, 8, 3)
    r8 = g[8].dart()
    assert r7.set(1, r8) is r7
    assert (r7[1], r8[1]) == (8, 7)
    assert g[2].isFree(1) and g[3].isFree(1)
    assert r7.set(1, r7) is r7
    assert r7.isFree(1) and r8.isFree(1)


@pytest.mark.parametrize("dim", [4, 9])
def test_dimensions_without_links(g, r7, dim):
    r7[dim] = 3
    assert r7.set(dim, g[8].dart()) is r7
    assert [r7[d] for d in range(4)] == [7, 7, 7, 7]
    assert r7[dim] == 7 and r7.isFree(dim)


def test_delete(g, r7):
    g.linkAlpha(0, 6, 7)
    r7.delete()
    assert not r7.exists()
    assert (r7.id, int(r7), str(r7)) == (NULL, -1, "Dart<4294967295>")
    assert [r7[d] for d in range(4)] == [NULL] * 4
    assert r7.isFree(0) and r7.isFree(5)
    assert r7.a(5) is r7
    with pytest.raises(RuntimeError, match=UNKNOWN):
        r7.a(0)
    assert not g[7] and not g.exists(7)
    assert g[6].dart()[0] == 7


def test_int_is_signed_32_bit(g, r7):
    r7.delete()
    assert int(r7) == -1
    assert int(g[6].dart()) == 6


@pytest.mark.parametrize("op,other,expected", [
    ("__eq__", 7, True), ("__ne__", 7, False), ("__lt__", 8, True), ("__le__", 7, True),
    ("__gt__", 6, True), ("__ge__", 8, False), ("__eq__", 8, False),
])
def test_comparisons_with_ids(r7, op, other, expected):
    assert getattr(r7, op)(other) is expected


@pytest.mark.parametrize("op,expected", [
    ("__eq__", False), ("__ne__", True), ("__lt__", True), ("__le__", True), ("__gt__", False), ("__ge__", False),
])
def test_comparisons_with_records(g, r7, op, expected):
    assert getattr(r7, op)(g[8].dart()) is expected


def test_records_of_two_gmaps_with_one_id_compare_equal(modeler, g, r7):
    other = modeler.make_gmap()
    other.make_darts(8)
    assert r7 == other[7].dart()


@pytest.mark.parametrize("other", [-1, None, 1.5, "7", NULL + 1])
def test_comparison_operands_that_do_not_convert(r7, other):
    with pytest.raises(TypeError):
        r7 == other
    with pytest.raises(TypeError):
        r7 < other


def test_deleted_record_against_minus_one(r7):
    r7.delete()
    assert r7 == NULL
    with pytest.raises(TypeError):
        r7 == -1


def test_not_hashable_and_no_constructor(r7):
    with pytest.raises(TypeError):
        hash(r7)
    with pytest.raises(TypeError, match="No constructor defined!"):
        tp.RawDart3D()


@pytest.mark.parametrize("call", [
    lambda r: r[-1], lambda r: r.alpha(NULL + 1), lambda r: r.isFree(1.0),
    lambda r: r.__setitem__(0, -1), lambda r: r.a(None), lambda r: r.set(0, None), lambda r: r.set(0, 8),
])
def test_arguments_that_do_not_convert(r7, call):
    with pytest.raises(TypeError):
        call(r7)


@pytest.mark.parametrize("member,args,signature", [
    ("a", (0,), "a(self: talvikpy_bin.RawDart3D, dim: int) -> talvikpy_bin.RawDart3D"),
    ("set", (0, "r7"), "set(self: talvikpy_bin.RawDart3D, dim: int, dart: talvikpy_bin.RawDart3D) "
                       "-> talvikpy_bin.RawDart3D"),
], ids=["a", "set"])
def test_members_returning_records_take_a_record_as_self(g, r7, member, args, signature):
    method = getattr(tp.RawDart3D, member)
    assert method.__doc__.startswith(signature + "\n")
    args = tuple(r7 if a == "r7" else a for a in args)
    for self in (7, "x", g[7], None):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            method(self, *args)


def test_reference_follows_its_index_when_the_table_grows(g, r7):
    g.make_darts(1000)
    g.reserve(5000)
    r7[0] = 1009
    assert g[7].a(0).id == 1009 and r7.a(0).id == 1009


@pytest.mark.parametrize("shrink", [lambda g: g.resize(5), lambda g: g.clear()])
def test_reference_to_a_removed_record_raises(g, r7, shrink):
    copy = r7.__setitem__(9, 0)
    shrink(g)
    for use in (lambda: r7.id, lambda: r7[0], lambda: str(r7), lambda: r7.exists(), lambda: r7.delete(),
                lambda: r7.__setitem__(0, 1), lambda: r7.a(9), lambda: r7 == 7):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            use()
    # The copy itself stays readable; linking it goes through the shrunk table.
    assert copy.id == 7 and copy.exists()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        copy.set(0, copy)


@pytest.mark.parametrize("value", [10, 1000, NULL])
def test_links_naming_no_record_are_checked_everywhere(g, r7, value):
    r7[2] = value
    g.linkAlpha(2, 6, 5)
    sizes = len(g), [g[i].dart()[2] for i in range(10) if i != 7]
    for use in (lambda: r7.a(2), lambda: r7.set(2, g[6].dart()), lambda: g[7].a(2), lambda: g[7].set(2, g[6]),
                lambda: g.linkAlpha(2, 7, 6), lambda: g.linkAlpha(2, 7), lambda: g.a(7, 2), lambda: g.path(7, [2]),
                lambda: g.orbit(7, [2]), lambda: g[7].orbit([2])):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            use()
    # Nothing was written by the refused calls.
    assert (len(g), [g[i].dart()[2] for i in range(10) if i != 7]) == sizes
    assert r7[2] == value


@pytest.mark.parametrize("use", [
    lambda b, r: b.id, lambda b, r: str(b), lambda b, r: int(b), lambda b, r: b[0], lambda b, r: b.__setitem__(0, 1),
    lambda b, r: b.delete(), lambda b, r: b.a(9), lambda b, r: b.set(0, r), lambda b, r: r.set(0, b),
    lambda b, r: b == 0, lambda b, r: r == b, lambda b, r: b.isFree(0), lambda b, r: b.exists(),
])
def test_allocated_but_unconstructed_record_is_refused(r7, use):
    # `__new__` allocates without constructing: reading it would read raw memory.
    blank = tp.RawDart3D.__new__(tp.RawDart3D)
    with pytest.raises(TypeError, match="talvikpy_bin.RawDart3D: No constructor defined!"):
        use(blank, r7)
