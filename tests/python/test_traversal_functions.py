
import pytest

import talvikpy_bin as tp
from helpers import UNKNOWN, lost_handle, square


def ids(darts):
    return sorted(d.id for d in darts)


# ---------------------------------------------------------------- wrap / unwrap

@pytest.mark.parametrize("dart_ids", [[3, 1, 3], [], [0], [2**32 - 1, 7]])
def test_wrap_and_unwrap_are_inverse_on_ids(sq, dart_ids):
    handles = tp.wrap(sq, dart_ids)
    assert all(isinstance(h, tp.Dart3D) for h in handles)
    assert [h.id for h in handles] == dart_ids
    assert tp.unwrap(handles) == dart_ids


def test_wrap_makes_handles_of_the_gmap(modeler):
    modeler.make_gmap()
    g = square(modeler.make_gmap())
    (h,) = tp.wrap(g, [2])
    assert (h.gmapid, h == g[2], h.exists()) == (1, True, True)


@pytest.mark.parametrize("dart_id", [4, 1000, 2**32 - 1])
def test_wrap_checks_nothing(sq, dart_id):
    (h,) = tp.wrap(sq, [dart_id])
    assert not h.exists()


def test_wrap_of_a_deleted_dart(sq):
    sq[1].delete()
    assert [h.exists() for h in tp.wrap(sq, [0, 1])] == [True, False]


@pytest.mark.parametrize("call", [
    lambda g: tp.wrap(g, [-1]),
    lambda g: tp.wrap(g, [0.5]),
    lambda g: tp.wrap(None, [0]),
    lambda g: tp.wrap(g, None),
    lambda g: tp.unwrap([0, 1]),
    lambda g: tp.unwrap([None]),
    lambda g: tp.unwrap(None),
])
def test_wrap_unwrap_reject_what_does_not_convert(sq, call):
    with pytest.raises(TypeError):
        call(sq)


# ---------------------------------------------------------------- orbit

@pytest.mark.parametrize("dims,start,expected", [
    ([0], 0, {0, 1}),
    ([0, 1], 2, {0, 1, 2, 3}),
    ([1], 3, {0, 3}),
    ([], 1, {1}),
    ([5], 1, {1}),
    ([-42], 0, {0, 1, 2, 3}),
])
def test_orbit_four_forms_agree(sq, dims, start, expected):
    h = sq[start]
    by_orbit = tp.orbit(tp.Orbit(dims), h)
    by_list = tp.orbit(dims, h)
    assert isinstance(by_orbit, set) and isinstance(by_list, set)
    assert all(isinstance(d, tp.Dart3D) for d in by_orbit | by_list)
    assert ids(by_orbit) == ids(by_list) == sorted(expected)
    assert tp.orbit(sq, tp.Orbit(dims), start) == tp.orbit(sq, dims, start) == expected


@pytest.mark.parametrize("start", [0, 4, 2**32 - 1])
def test_every_dart_marker_ignores_the_start(sq, start):
    sq[2].delete()
    assert tp.orbit(sq, [-42], start) == {0, 1, 3}
    (h,) = tp.wrap(sq, [start])
    assert ids(tp.orbit(tp.Orbit([1, -42]), h)) == [0, 1, 3]


@pytest.mark.parametrize("call", [
    lambda g: tp.orbit(g, [0], 4),
    lambda g: tp.orbit(g, tp.Orbit([]), 4),
    lambda g: tp.orbit([0], tp.wrap(g, [4])[0]),
    lambda g: tp.orbit(tp.Orbit([0]), tp.wrap(g, [2**32 - 1])[0]),
])
def test_orbit_from_a_missing_dart_raises(sq, call):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        call(sq)


def test_orbit_reaching_a_deleted_dart_raises(sq):
    sq[1].delete()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.orbit(sq, [0], 0)
    with pytest.raises(RuntimeError, match=UNKNOWN):
        tp.orbit([0], sq[0])


def test_handle_forms_with_a_destroyed_modeler_raise():
    h = lost_handle()
    for call in (lambda: tp.orbit([0], h), lambda: tp.orbit(tp.Orbit([0]), h),
                 lambda: tp.sorbit([0, 1], [0], h), lambda: tp.islet(tp.Orbit([0]), [h])):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            call()
    assert tp.unwrap([h]) == [0]


@pytest.mark.parametrize("call", [
    lambda g: tp.orbit(None, g[0]),
    lambda g: tp.orbit([0], None),
    lambda g: tp.orbit(g, None, 0),
    lambda g: tp.orbit(g, [0], -1),
    lambda g: tp.orbit(g, [0.5], 0),
    lambda g: tp.orbit(None, [0], 0),
    lambda g: tp.orbit(g, 0),
])
def test_orbit_rejects_what_does_not_convert(sq, call):
    with pytest.raises(TypeError):
        call(sq)


# ---------------------------------------------------------------- islet

@pytest.mark.parametrize("dims,expected", [
    ([0, 1], [0, 0, 0, 0]),
    ([0], [0, 0, 2, 2]),
    ([1], [0, 1, 1, 0]),
    ([], [0, 1, 2, 3]),
    # The every-dart marker means nothing to an islet: each dart reads itself.
    ([-42], [0, 1, 2, 3]),
])
def test_islet_whole_gmap_forms_agree(sq, dims, expected):
    assert tp.islet(tp.Orbit(dims), sq) == tp.islet(dims, sq) == tp.Islet(dims)(sq) == expected
    assert tp.islet(tp.Orbit(dims), tp.wrap(sq, range(4))) == expected


@pytest.mark.parametrize("dims,labels,expected", [
    ([0], [3, 2, 1, 0], [2, 2, 0, 0]),
    ([0, 1], [7, 5, 9, 8], [5, 5, 5, 5]),
    ([], [9, 9, 9, 9, 9, 9], [9, 9, 9, 9, 9, 9]),
    ([0], [], []),
])
def test_islet_with_labels(sq, dims, labels, expected):
    assert tp.islet(tp.Orbit(dims), sq, labels) == tp.islet(dims, sq, labels) == expected


def test_islet_with_handles_uses_their_ids_as_labels(sq):
    # Labels come from the handles in list order: position i is dart i.
    assert tp.islet(tp.Orbit([0]), tp.wrap(sq, [3, 2, 1, 0])) == [2, 2, 0, 0]


def test_islet_with_handles_uses_the_first_handles_gmap(modeler):
    g0 = square(modeler.make_gmap())
    g1 = modeler.make_gmap()
    g1.resize(4)
    handles = tp.wrap(g0, [0, 1]) + tp.wrap(g1, [2, 3])
    assert tp.islet(tp.Orbit([0]), handles) == [0, 0, 2, 2]


def test_islet_with_no_handles_is_empty():
    assert tp.islet(tp.Orbit([0, 1]), []) == []


def test_islet_of_a_gmap_without_darts(gmap):
    assert tp.islet(tp.Orbit([0]), gmap) == tp.islet([0], gmap) == []


@pytest.mark.parametrize("call", [
    lambda g: tp.islet(tp.Orbit([0]), g, [0, 1, 2, 3, 4]),
    lambda g: tp.islet([0], g, [0] * 9),
    lambda g: tp.islet(tp.Orbit([1]), g, [0, 1]),
    lambda g: tp.islet(tp.Orbit([0]), tp.wrap(g, [0, 1, 2, 3, 4])),
])
def test_islet_with_labels_beyond_the_table_raises(sq, call):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        call(sq)


@pytest.mark.parametrize("call", [
    lambda g: tp.islet(None, g),
    lambda g: tp.islet([0], None),
    lambda g: tp.islet(tp.Orbit([0]), g, [-1]),
    lambda g: tp.islet(tp.Orbit([0]), [0, 1]),
    lambda g: tp.islet(tp.Orbit([0]), g, None),
])
def test_islet_rejects_what_does_not_convert(sq, call):
    with pytest.raises(TypeError):
        call(sq)


# ---------------------------------------------------------------- sorbit

@pytest.mark.parametrize("orbit,sub,start,expected", [
    ([0, 1], [0], 0, [0, 2]),
    ([0, 1], [0, 1], 2, [0]),
    ([0, 1], [], 3, [0, 1, 2, 3]),
    ([-42], [1], 5, [0, 1]),
])
def test_sorbit_forms_agree(sq, orbit, sub, start, expected):
    h = tp.wrap(sq, [start])[0]
    handles = tp.sorbit(orbit, sub, h)
    assert isinstance(handles, list) and all(isinstance(d, tp.Dart3D) for d in handles)
    assert [d.id for d in handles] == expected
    assert tp.sorbit(orbit=orbit, sorbit=sub, dart=h) == handles
    assert tp.sorbit(orbit, sub, sq, start) == set(expected)
    assert tp.sorbit(orbit=orbit, sorbit=sub, gmap=sq, dart=start) == set(expected)


@pytest.mark.parametrize("call", [
    lambda g: tp.sorbit([0], [0], g, 4),
    lambda g: tp.sorbit([0], [0], tp.wrap(g, [4])[0]),
])
def test_sorbit_from_a_missing_dart_raises(sq, call):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        call(sq)


@pytest.mark.parametrize("call", [
    lambda g: tp.sorbit([0], [0], None),
    lambda g: tp.sorbit(tp.Orbit([0]), 0, g, 0),
    lambda g: tp.sorbit([0], None, g, 0),
    lambda g: tp.sorbit([0], [0], g),
    lambda g: tp.sorbit([0], [0], g, -1),
])
def test_sorbit_rejects_what_does_not_convert(sq, call):
    with pytest.raises(TypeError):
        call(sq)


def test_sorbit_doc():
    assert "returns the suborbit in a gmap starting of a dart" in tp.sorbit.__doc__
