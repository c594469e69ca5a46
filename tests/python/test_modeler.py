import gc
import weakref

import pytest

import talvikpy_bin as tp


def test_defaults():
    m = tp.Modeler3D()
    assert (m.name, m.module, len(m), m.sizeGMaps(), m.sizeEbds(), m.dim) == (
        "talvikmodeler", "talvikpy", 0, 0, 16, 3)
    assert str(m) == repr(m) == "Modeler<dim: 3 - sizeGMap: 0 - sizeEbds: 16>(talvikmodeler,talvikpy)"


@pytest.mark.parametrize("args,kwargs,expected", [
    (("m1",), {}, ("m1", "talvikpy")),
    (("m1", "p"), {}, ("m1", "p")),
    ((), {"module": "p"}, ("talvikmodeler", "p")),
])
def test_names(args, kwargs, expected):
    m = tp.Modeler3D(*args, **kwargs)
    assert (m.name, m.module) == expected


@pytest.mark.parametrize("bad", [1, None, 2.5])
def test_constructor_rejects_other_types(bad):
    with pytest.raises(TypeError):
        tp.Modeler3D(bad)


def test_gmaps_are_shared_references():
    m = tp.Modeler3D("m1", "p")
    g0, g1 = m.make_gmap(), m.make_gmap()
    assert (g0 is not None, len(m)) == (True, 2)
    assert m.gmap(1) is g1 and m[1] is g1 and m[0] is g0
    assert list(m) == [g0, g1]
    assert str(m) == "Modeler<dim: 3 - sizeGMap: 2 - sizeEbds: 16>(m1,p)"


@pytest.mark.parametrize("gid", [2, 2**32 - 1])
def test_gmap_beyond_the_list_is_an_index_error(gid):
    m = tp.Modeler3D()
    m.make_gmap()
    m.make_gmap()
    with pytest.raises(IndexError, match="Index out of range"):
        m.gmap(gid)
    with pytest.raises(IndexError, match="Index out of range"):
        m[gid]


@pytest.mark.parametrize("gid", [-1, 2**32, 1.0, None])
def test_gmap_ids_that_do_not_convert(gid):
    with pytest.raises(TypeError):
        tp.Modeler3D().gmap(gid)


def test_copy_shares_gmaps_made_before():
    m = tp.Modeler3D("m1", "p")
    m.make_gmap()
    m.make_gmap()
    c = tp.Modeler3D(m)
    assert (c.name, c.module, len(c)) == ("m1", "p", 2)
    assert c[0] is m[0]
    assert c.make_gmap() is c[2]
    assert (len(c), len(m)) == (3, 2)


def test_gmap_keeps_a_temporary_modeler_alive():
    g = tp.Modeler3D().make_gmap()
    gc.collect()
    g.make_darts(2)
    assert len(g) == 2


def test_copy_keeps_the_maker_alive_for_shared_gmaps():
    m = tp.Modeler3D()
    m.make_gmap()
    c = tp.Modeler3D(m)
    ref = weakref.ref(m)
    del m
    gc.collect()
    assert ref() is None
    # The shared G-map still makes darts with its maker's descriptors.
    g = c[0]
    g.make_darts(3)
    assert len(g) == 3


def test_iterator_stops_at_the_captured_end_and_keeps_the_modeler_alive():
    m = tp.Modeler3D()
    m.make_gmap()
    it = iter(m)
    m.make_gmap()
    assert len(list(it)) == 1
    it = iter(tp.Modeler3D(m))
    gc.collect()
    assert [g.id for g in it] == [0, 1]
