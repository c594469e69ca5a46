import gc

import pytest

import talvikpy_bin as tp
from helpers import UNKNOWN, lost_handle


# ---------------------------------------------------------------- values

@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
@pytest.mark.parametrize("a,b,equal", [
    ([0, 1], [0, 1], True),
    ([0, 1], [1, 0], False),
    ([0, 0], [0], False),
    ([], [], True),
    ([-42], [-42], True),
])
def test_equality_follows_items_in_order(cls, a, b, equal):
    x, y = cls(a), cls(b)
    assert (x == y, x != y) == (equal, not equal)


@pytest.mark.parametrize("cls,items,text", [
    (tp.Orbit, [0, 1], "<0 1 >"),
    (tp.Orbit, [], "<>"),
    (tp.Orbit, [-42], "<-42 >"),
    (tp.Orbit, [7, -1], "<7 -1 >"),
    (tp.Islet, [0, 1], "islet<0 1 >"),
    (tp.Islet, [], "islet<>"),
    (tp.Islet, [2], "islet<2 >"),
])
def test_text_forms_and_sizes(cls, items, text):
    v = cls(items)
    assert (str(v), repr(v), len(v), v.size()) == (text, text, len(items), len(items))
    assert list(v) == items
    assert [v[i] for i in range(len(items))] == items


def test_orbit_copy_constructor_copies_items():
    src = tp.Orbit([3, 1])
    copy = tp.Orbit(orbit=src)
    assert copy == src and copy is not src and list(copy) == [3, 1]
    assert tp.Orbit(items=[2]) == tp.Orbit([2])


@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
@pytest.mark.parametrize("items,value,expected", [
    ([0, 3], 3, True),
    ([0, 1], 2, False),
    ([-42], -42, True),
    ([], 0, False),
])
def test_membership(cls, items, value, expected):
    v = cls(items)
    assert (value in v, v.contains(value)) == (expected, expected)


@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
@pytest.mark.parametrize("index", [2, 3, 2**64 - 1])
def test_index_beyond_items_is_an_index_error(cls, index):
    with pytest.raises(IndexError, match="^Index out of range$"):
        cls([0, 1])[index]


@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
@pytest.mark.parametrize("index", [-1, 2**64, 0.0, None])
def test_index_that_does_not_convert_is_a_type_error(cls, index):
    with pytest.raises(TypeError):
        cls([0, 1])[index]


@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
@pytest.mark.parametrize("compare", [
    lambda v: hash(v),
    lambda v: v == 5,
    lambda v: v != 5,
    lambda v: v == None,  # noqa: E711
    lambda v: v == [0],
    lambda v: {v},
])
def test_unhashable_and_compares_only_with_its_own_class(cls, compare):
    with pytest.raises(TypeError):
        compare(cls([0]))


def test_orbit_and_islet_do_not_compare():
    with pytest.raises(TypeError):
        tp.Orbit([0]) == tp.Islet([0])


@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
@pytest.mark.parametrize("items", [[0.5], [2**31], [-(2**31) - 1], None, "01", [None]])
def test_constructor_rejects_what_does_not_convert(cls, items):
    with pytest.raises(TypeError):
        cls(items)


@pytest.mark.parametrize("cls", [tp.Orbit, tp.Islet])
def test_iterator_keeps_its_container_alive(cls):
    it = iter(cls([2, 0, 3]))
    gc.collect()
    assert list(it) == [2, 0, 3]


def test_items_are_stored_unchecked():
    assert list(tp.Orbit([-42, 9, 0, 0, -(2**31), 2**31 - 1])) == [-42, 9, 0, 0, -(2**31), 2**31 - 1]


# ---------------------------------------------------------------- orbit walks

@pytest.mark.parametrize("items,start,expected", [
    ([0, 1], 0, {0, 1, 2, 3}),
    ([0], 0, {0, 1}),
    ([0], 3, {2, 3}),
    ([1], 1, {1, 2}),
    ([], 2, {2}),
    ([7, -1], 2, {2}),
    ([2, 3], 1, {1}),
    ([0, 0, 0], 2, {2, 3}),
])
def test_orbit_walk(sq, items, start, expected):
    assert tp.Orbit(items)(sq, start) == expected
    assert tp.Orbit(items)(gmap=sq, dart=start) == expected


@pytest.mark.parametrize("items", [[-42], [0, -42], [-42, 1, 5]])
@pytest.mark.parametrize("start", [0, 3, 4, 2**32 - 1])
def test_every_dart_marker_ignores_the_start(sq, items, start):
    assert tp.Orbit(items)(sq, start) == {0, 1, 2, 3}


def test_every_dart_marker_leaves_out_deleted_darts(sq):
    sq[1].delete()
    assert tp.Orbit([-42])(sq, 1) == {0, 2, 3}


def test_every_dart_marker_on_an_empty_gmap(gmap):
    assert tp.Orbit([-42])(gmap, 0) == set()


@pytest.mark.parametrize("items", [[], [0], [9]])
@pytest.mark.parametrize("start", [4, 100, 2**32 - 1])
def test_start_beyond_the_table_raises(sq, items, start):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Orbit(items)(sq, start)


def test_walk_reaching_a_deleted_dart_raises(sq):
    sq[2].delete()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Orbit([0, 1])(sq, 0)
    # A walk without items only yields its start, deleted or not.
    assert tp.Orbit([])(sq, 2) == {2}


def test_walk_after_the_table_shrank_raises(sq):
    sq.resize(2)
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Orbit([1])(sq, 1)


@pytest.mark.parametrize("args", [
    (None, 0),
    ("g", -1),
    ("g", 0.0),
    ("g", 2**32),
])
def test_call_arguments_that_do_not_convert(sq, args):
    args = tuple(sq if a == "g" else a for a in args)
    with pytest.raises(TypeError):
        tp.Orbit([0])(*args)


# ---------------------------------------------------------------- sub-orbits

@pytest.mark.parametrize("orbit,sub,start,expected", [
    ([0, 1], [0], 0, {0, 2}),
    ([0, 1], [0, 1], 3, {0}),
    ([0, 1], [], 1, {0, 1, 2, 3}),
    ([0, 1], [1], 0, {0, 1}),
    ([-42], [0], 7, {0, 2}),
    # The sub-orbit reaches outside the orbit's darts: labels are the whole G-map's.
    ([0], [1], 3, {0, 1}),
    ([], [0, 1], 2, {0}),
])
def test_sub_with_gmap(sq, orbit, sub, start, expected):
    assert tp.Orbit(orbit).sub(sub, sq, start) == expected
    assert tp.Orbit(orbit).sub(sorbit=sub, gmap=sq, dart=start) == expected


def test_sub_with_handle_returns_dart_handles_in_id_order(sq):
    result = tp.Orbit([0, 1]).sub([0], sq[3])
    assert isinstance(result, list)
    assert all(isinstance(d, tp.Dart3D) for d in result)
    assert [d.id for d in result] == [0, 2]
    assert all(d.gmapid == sq.id for d in result)
    assert tp.Orbit([0, 1]).sub(sorbit=[], dart=sq[0]) == [sq[0], sq[1], sq[2], sq[3]]


def test_sub_start_beyond_the_table_raises(sq):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Orbit([0]).sub([0], sq, 4)


def test_sub_with_a_handle_of_a_destroyed_modeler_raises():
    h = lost_handle()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Orbit([0, 1]).sub([0], h)


@pytest.mark.parametrize("args", [([0], None), ([0], None, 0), ([0.5], "g", 0), (None, "g", 0)])
def test_sub_arguments_that_do_not_convert(sq, args):
    args = tuple(sq if a == "g" else a for a in args)
    with pytest.raises(TypeError):
        tp.Orbit([0]).sub(*args)


# ---------------------------------------------------------------- islets

@pytest.mark.parametrize("items,expected", [
    ([0, 1], [0, 0, 0, 0]),
    ([0], [0, 0, 2, 2]),
    ([1], [0, 1, 1, 0]),
    ([], [0, 1, 2, 3]),
    ([-42], [0, 1, 2, 3]),
    ([3, 2], [0, 1, 2, 3]),
])
def test_islet_of_the_whole_gmap(sq, items, expected):
    assert tp.Islet(items)(sq) == expected
    assert tp.Islet(items)(gmap=sq) == expected


@pytest.mark.parametrize("items,labels,expected", [
    ([0], [3, 2, 1, 0], [2, 2, 0, 0]),
    ([0, 1], [3, 2, 1, 0], [0, 0, 0, 0]),
    ([0, 1], [9, 9, 9, 9], [9, 9, 9, 9]),
    ([0], [4, 4], [4, 4]),
    ([0], [], []),
    # Without items, labels pass unchanged, even more of them than darts.
    ([], [5, 6, 7, 8, 9, 10], [5, 6, 7, 8, 9, 10]),
])
def test_islet_with_labels(sq, items, labels, expected):
    assert tp.Islet(items)(sq, labels) == expected
    assert tp.Islet(items)(gmap=sq, darts=labels) == expected


def test_islet_of_a_gmap_without_darts(gmap):
    assert tp.Islet([0, 1])(gmap) == []


@pytest.mark.parametrize("labels", [[0, 1, 2, 3, 4], [0] * 10])
def test_islet_with_more_labels_than_darts_raises(sq, labels):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Islet([0])(sq, labels)


def test_islet_with_a_label_list_the_links_reach_beyond_raises(sq):
    # Dart 1 links to dart 2 by alpha1, which has no label here.
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Islet([1])(sq, [0, 1])


def test_deleted_dart_keeps_its_label_and_passes_nothing_on(gmap):
    gmap.resize(3)
    gmap.linkAlpha(0, 0, 1)
    gmap.linkAlpha(1, 1, 2)
    gmap[1].delete()
    # Dart 2 still links to deleted dart 1 and takes its label, but not dart 0's.
    assert tp.Islet([0, 1])(gmap) == [0, 1, 1]


def test_islet_after_the_table_shrank(sq):
    sq.resize(2)
    # Dart 1 now links by alpha1 to a record that is gone.
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.Islet([1])(sq)
    assert tp.Islet([0])(sq) == [0, 0]


@pytest.mark.parametrize("args", [(None,), (None, [0]), ("g", [-1]), ("g", [0.5]), ("g", None)])
def test_islet_arguments_that_do_not_convert(sq, args):
    args = tuple(sq if a == "g" else a for a in args)
    with pytest.raises(TypeError):
        tp.Islet([0])(*args)


@pytest.mark.parametrize("cls,doc", [
    (tp.Orbit, "A class representing an orbit in a GMap - a set of darts that are connected through "
               "specific involutions"),
    (tp.Islet, "A class representing an islet in a GMap - a list of representative darts for each "
               "connected component over a specific orbit"),
])
def test_class_doc(cls, doc):
    assert cls.__doc__ == doc


@pytest.mark.parametrize("cls,member,doc", [
    (tp.Orbit, "__call__", "returns the orbit in a gmap starting of a dart"),
    (tp.Orbit, "sub", "returns the suborbit in a gmap starting of a dart"),
    (tp.Orbit, "contains", "check if the orbit contains an dimension"),
    (tp.Orbit, "__contains__", "check if the orbit contains a dimension"),
    (tp.Orbit, "__getitem__", "get the i-th dimension in the orbit"),
    (tp.Orbit, "__iter__", "returns an iterator over dimension of the orbit"),
    (tp.Orbit, "__eq__", "compare two orbits for equality"),
    (tp.Islet, "__call__", "returns the islet of a whole gmap"),
    (tp.Islet, "contains", "check if the islet contains a dimension"),
    (tp.Islet, "__ne__", "compare two islets for inequality"),
    (tp.Islet, "__len__", "returns the size of the islet"),
])
def test_member_docs(cls, member, doc):
    assert doc in getattr(cls, member).__doc__
