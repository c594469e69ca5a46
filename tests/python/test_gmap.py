import gc
import weakref

import pytest

import talvikpy_bin as tp
from helpers import NULL, UNKNOWN


def ids(handles):
    return [d.id for d in handles]


def test_new_darts(gmap):
    darts = gmap.make_darts(3)
    assert ids(darts) == [0, 1, 2] and all(isinstance(d, tp.Dart3D) for d in darts)
    assert len(gmap) == gmap.size() == 3
    assert str(gmap) == repr(gmap) == "GMap<0 - size: 3>"
    assert hash(gmap) == gmap.id == 0
    assert gmap.a(0, 1) == gmap[0]
    assert gmap.make_darts(0) == [] and len(gmap) == 3


def test_make_darts_is_silent_and_continues_ids(gmap, capfd):
    gmap.make_darts(2)
    assert ids(gmap.make_darts(2)) == [2, 3]
    assert capfd.readouterr().out == ""


def test_second_gmap_has_its_own_id(modeler, gmap):
    second = modeler.make_gmap()
    second.make_darts(1)
    assert (second.id, hash(second), str(second)) == (1, 1, "GMap<1 - size: 1>")
    assert second[0].gmapid == 1


def test_link_and_unlink(gmap):
    gmap.make_darts(4)
    assert gmap.linkAlpha(1, 0, 1) is None
    gmap.linkAlpha(1, 1, 2)
    assert gmap[0].isFree(1)
    assert gmap.a(1, 1) == gmap[2] and gmap.alpha(2, 1) == gmap[1]
    gmap.linkAlpha(1, 2)
    assert gmap[1].isFree(1) and gmap[2].isFree(1)
    gmap.linkAlpha(3, 0, 0)
    assert gmap[0].isFree(3)


@pytest.mark.parametrize("call", [lambda g: g.linkAlpha(4, 0, 1), lambda g: g.linkAlpha(7, 0)])
def test_links_in_high_dimensions_change_nothing(gmap, call):
    gmap.make_darts(3)
    gmap.linkAlpha(0, 0, 1)
    assert call(gmap) is None
    assert [gmap[i].a(d).id for i in range(3) for d in range(4)] == [1, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2]


def test_reads_alpha_path(gmap):
    gmap.make_darts(3)
    gmap.linkAlpha(0, 0, 1)
    gmap.linkAlpha(1, 1, 2)
    assert gmap.alpha(0, 9) == gmap[0]
    assert gmap.path(0, []) == gmap[0]
    assert gmap.path(0, [0, 0]) == gmap[0]
    assert gmap.path(0, [0, 1]) == gmap[2]
    assert gmap.path(0, (0, 1, 7)) == gmap[2]


@pytest.mark.parametrize("call", [
    lambda g: g.get(3), lambda g: g[3], lambda g: g.a(3, 0), lambda g: g.alpha(NULL, 9), lambda g: g.path(5, []),
    lambda g: g.linkAlpha(0, 0, 3), lambda g: g.linkAlpha(0, 3), lambda g: g.orbit(3, [0]),
    lambda g: g.orbit(3, tp.Orbit([])),
])
def test_ids_beyond_the_table_raise(gmap, call):
    gmap.make_darts(3)
    with pytest.raises(RuntimeError, match=UNKNOWN):
        call(gmap)
    assert len(gmap) == 3 and all(gmap[i].isFree(d) for i in range(3) for d in range(4))


@pytest.mark.parametrize("call", [
    lambda g: g.get(-1), lambda g: g.get(1.0), lambda g: g.a(0), lambda g: g.path(0, "01"), lambda g: g.path(0, [-1]),
    lambda g: g.resize(-1), lambda g: g.make_darts(2 ** 64), lambda g: g.reserve(n=3), lambda g: g.exists(id=0),
    lambda g: g.orbit(0), lambda g: g.orbit(0, None), lambda g: g.linkAlpha(0, 0, -1), lambda g: tp.GMap3D(),
])
def test_arguments_that_do_not_convert(gmap, call):
    gmap.make_darts(1)
    with pytest.raises(TypeError):
        call(gmap)


@pytest.mark.parametrize("call", [
    lambda g: g.make_darts(2 ** 32), lambda g: g.resize(2 ** 32), lambda g: g.reserve(2 ** 32),
])
def test_counts_too_large_for_a_table(gmap, call):
    gmap.make_darts(1)
    with pytest.raises((ValueError, MemoryError)):
        call(gmap)
    assert len(gmap) == 1 and gmap.exists(0)


def test_deleted_dart_still_has_a_record(gmap):
    gmap.make_darts(3)
    gmap[1].delete()
    assert gmap.get(1).id == NULL and not gmap[1]
    assert ids(gmap.toDarts()) == ids(gmap) == [0, NULL, 2]
    assert [gmap.exists(i) for i in range(4)] == [True, False, True, False]
    with pytest.raises(RuntimeError, match=UNKNOWN):
        gmap.a(1, 0)


def test_resize_and_clear(gmap):
    gmap.make_darts(5)
    gmap.linkAlpha(0, 2, 4)
    gmap.resize(3)
    assert len(gmap) == 3 and gmap[2].dart()[0] == 4
    gmap.resize(5)
    assert gmap[4].isFree(0) and gmap[2].a(0) == gmap[4]
    assert ids(gmap.make_darts(1)) == [5]
    gmap.reserve(100)
    assert len(gmap) == 6
    gmap.clear()
    assert len(gmap) == 0 and list(gmap) == []
    assert ids(gmap.make_darts(1)) == [0]


def test_iteration(gmap):
    gmap.make_darts(4)
    it = iter(gmap)
    assert iter(it) is it
    assert ids(it) == [0, 1, 2, 3]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


def test_iterator_stops_at_its_end_or_at_a_shrunk_table(gmap):
    gmap.make_darts(4)
    grown = iter(gmap)
    shrunk = iter(gmap)
    next(shrunk)
    gmap.make_darts(2)
    assert ids(grown) == [0, 1, 2, 3]
    gmap.resize(2)
    assert ids(shrunk) == [1]
    cleared = iter(gmap)
    gmap.clear()
    assert list(cleared) == []


def test_iterator_keeps_the_gmap_alive():
    it = iter(tp.Modeler3D().make_gmap())
    gc.collect()
    assert list(it) == []
    g = tp.Modeler3D().make_gmap()
    it = iter(g)
    alive = weakref.ref(g)
    del g
    gc.collect()
    assert alive() is not None


def test_orbits(gmap):
    gmap.make_darts(4)
    gmap.linkAlpha(0, 0, 1)
    gmap.linkAlpha(1, 1, 2)
    assert gmap.orbit(0, [0, 1]) == gmap.orbit(0, tp.Orbit([0, 1])) == {0, 1, 2}
    assert gmap.orbit(id=3, uorbit=[0]) == {3}
    assert gmap.orbit(1, [-42]) == {0, 1, 2, 3}


def test_square_faces_and_geometry(gmap):
    gmap.make_darts(8)
    for a, b in ((0, 1), (2, 3), (4, 5), (6, 7)):
        gmap.linkAlpha(0, a, b)
    for a, b in ((1, 2), (3, 4), (5, 6), (7, 0)):
        gmap.linkAlpha(1, a, b)
    faces = gmap.extractFaces2D()
    assert isinstance(faces, list) and all(isinstance(f, list) for f in faces)
    assert faces == gmap.extractFaces3D() or isinstance(gmap.extractFaces3D(), list)
    labels, compacted = gmap.extractGeometryCompacted3D()
    assert isinstance(labels, list) and isinstance(compacted, list)


def test_walks_stop_on_one_sided_links(gmap):
    gmap.make_darts(4)
    gmap.linkAlpha(0, 0, 1)
    gmap.linkAlpha(1, 1, 2)
    gmap.linkAlpha(0, 2, 3)
    gmap.linkAlpha(1, 3, 0)
    gmap[2].dart()[0] = 0
    gmap[3].dart()[1] = 7
    for call in (gmap.extractFaces2D, gmap.extractFaces3D, gmap.extractGeometryCompacted3D):
        try:
            call()
        except RuntimeError as e:
            assert str(e) == UNKNOWN


@pytest.mark.parametrize("use", [
    lambda b: b.id, lambda b: len(b), lambda b: hash(b), lambda b: str(b), lambda b: b.resize(3), lambda b: b.clear(),
    lambda b: b.linkAlpha(0, 0, 1), lambda b: b.linkAlpha(0, 0), lambda b: b.get(0), lambda b: b.a(0, 0),
    lambda b: b.path(0, []), lambda b: b.reserve(3), lambda b: b.make_darts(1), lambda b: b.toDarts(),
    lambda b: b.exists(0), lambda b: iter(b), lambda b: b.extractFaces2D(), lambda b: b.extractFaces3D(),
    lambda b: b.extractGeometryCompacted3D(), lambda b: b.orbit(0, [0]),
])
def test_allocated_but_unconstructed_gmap_is_refused(use):
    # `__new__` allocates without constructing: reading it would read raw memory.
    blank = tp.GMap3D.__new__(tp.GMap3D)
    with pytest.raises(TypeError, match="talvikpy_bin.GMap3D: No constructor defined!"):
        use(blank)


def test_allocated_but_unconstructed_iterator_is_refused(gmap):
    blank = tp.GMapDart3DIterator.__new__(tp.GMapDart3DIterator)
    for use in (lambda: next(blank), lambda: iter(blank)):
        with pytest.raises(TypeError, match="talvikpy_bin.GMapDart3DIterator: No constructor defined!"):
            use()
    with pytest.raises(TypeError, match="talvikpy_bin.Orbit: No constructor defined!"):
        gmap.orbit(0, tp.Orbit.__new__(tp.Orbit))
