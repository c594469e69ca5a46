import gc

import pytest

import talvikpy_bin as tp
from helpers import UNKNOWN, sew_rule


# Accessor name, its dimensions, and its slot (bitmask of the dimensions), in registration order.
ACCESSORS = [
    ("ebd", [], 0), ("ebd0", [0], 1), ("ebd1", [1], 2), ("ebd2", [2], 4), ("ebd3", [3], 8),
    ("ebd01", [0, 1], 3), ("ebd02", [0, 2], 5), ("ebd03", [0, 3], 9), ("ebd12", [1, 2], 6),
    ("ebd13", [1, 3], 10), ("ebd23", [2, 3], 12), ("ebd012", [0, 1, 2], 7),
    ("ebd013", [0, 1, 3], 11), ("ebd023", [0, 2, 3], 13), ("ebd123", [1, 2, 3], 14),
    ("ebd0123", [0, 1, 2, 3], 15),
]
NAMES = [name for name, _, _ in ACCESSORS]
INVALID_ORBITS = [[4], [32], [-1], [-42], [0, 4], [1, 2**31 - 1]]


def _ebd_available():
    try:
        tp.Ebd("x", tp.Orbit([0]))
    except (AttributeError, TypeError):
        return False
    return True


needs_ebd = pytest.mark.skipif(not _ebd_available(), reason="the Ebd class is not bound yet")


@pytest.fixture
def darts(gmap):
    return gmap.make_darts(3)


def four_ways(gmap, did, name, dims):
    h = gmap[did]
    return [getattr(gmap, name)(did), getattr(h, name), getattr(h.dart(), name),
            gmap.e(did, tp.Orbit(dims)), gmap.e(did=did, orbit=tp.Orbit(dims))]


# ---------------------------------------------------------------- by slot and by orbit

@pytest.mark.parametrize("name,dims,slot", ACCESSORS)
def test_every_way_reaches_the_same_dictionary(gmap, darts, name, dims, slot):
    dicts = four_ways(gmap, 1, name, dims)
    assert all(isinstance(d, dict) for d in dicts)
    assert all(d is dicts[0] for d in dicts)
    dicts[2]["k"] = slot
    assert all(d["k"] == slot for d in four_ways(gmap, 1, name, dims))


def test_sixteen_distinct_dictionaries_per_dart(gmap, darts):
    dicts = [getattr(gmap, name)(0) for name in NAMES]
    assert len({id(d) for d in dicts}) == 16
    assert all(d == {} for d in dicts)


@pytest.mark.parametrize("dims,name", [
    ([], "ebd"), ([1, 0], "ebd01"), ([0, 0], "ebd0"), ([3, 1, 0, 1], "ebd013"), ([2, 3, 2, 0, 1], "ebd0123"),
])
def test_orbit_selects_slot_by_its_set_of_dimensions(gmap, darts, dims, name):
    assert gmap.e(2, tp.Orbit(dims)) is getattr(gmap, name)(2)


@pytest.mark.parametrize("dims", INVALID_ORBITS)
def test_orbit_selecting_no_slot_is_invalid(gmap, darts, dims):
    with pytest.raises(RuntimeError, match="^Invalid orbit ID$"):
        gmap.e(0, tp.Orbit(dims))


def test_dictionaries_are_the_stored_objects_not_copies(gmap, darts):
    gmap.ebd2(0)["pos"] = [1, 2]
    h = gmap[0]
    h.ebd2["pos"].append(3)
    assert gmap.e(0, tp.Orbit([2])) == {"pos": [1, 2, 3]}
    del h.ebd2["pos"]
    assert gmap.ebd2(0) == {}


def test_darts_of_one_resize_share_dictionaries(gmap):
    gmap.resize(3)
    gmap.ebd0(0)["x"] = 1
    assert gmap[2].ebd0 == {"x": 1}
    assert gmap.ebd1(1) is gmap.ebd1(2) and gmap.ebd1(1) is not gmap.ebd0(1)


def test_darts_of_one_make_darts_do_not_share(gmap, darts):
    gmap.ebd0(0)["x"] = 1
    assert gmap.ebd0(1) == {} and gmap.ebd0(0) is not gmap.ebd0(1)


def test_dictionary_survives_table_growth(gmap, darts):
    d = gmap.ebd3(1)
    h = gmap[1]
    gmap.make_darts(1000)
    assert gmap.ebd3(1) is d and h.ebd3 is d


# ---------------------------------------------------------------- missing darts

@pytest.mark.parametrize("did", [3, 4, 2**32 - 1])
@pytest.mark.parametrize("name", ["ebd", "ebd0", "ebd0123"])
def test_gmap_accessor_beyond_the_table_raises(gmap, darts, did, name):
    with pytest.raises(RuntimeError, match=UNKNOWN):
        getattr(gmap, name)(did)
    with pytest.raises(RuntimeError, match=UNKNOWN):
        gmap.e(did, tp.Orbit([0]))


def test_deleted_dart_has_no_dictionaries(gmap, darts):
    raw = gmap[1].dart()
    gmap[1].delete()
    for read in (lambda: gmap.ebd0(1), lambda: gmap[1].ebd0, lambda: raw.ebd0,
                 lambda: gmap.e(1, tp.Orbit([]))):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            read()
    assert gmap[0].ebd0 is gmap.ebd0(0)


@pytest.mark.parametrize("shrink", [lambda g: g.clear(), lambda g: g.resize(1)])
def test_stale_handles_and_records_raise(gmap, darts, shrink):
    h = gmap[2]
    raw = h.dart()
    shrink(gmap)
    for read in (lambda: h.ebd, lambda: raw.ebd, lambda: raw.ebd0123, lambda: h.ebd12):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            read()


def test_null_and_wrapped_handles_beyond_the_table_raise(gmap, darts):
    for h in tp.wrap(gmap, [3, 2**32 - 1]):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            h.ebd0


def test_handle_of_a_destroyed_modeler_raises():
    m = tp.Modeler3D()
    g = m.make_gmap()
    h = g.make_darts(1)[0]
    del g, m
    gc.collect()
    with pytest.raises(RuntimeError, match=UNKNOWN):
        h.ebd01


def test_raw_copy_reads_the_table_record_of_its_id(gmap, darts):
    raw = gmap[0].dart()
    copy = raw.__setitem__(0, 2)  # one-sided write returns a detached copy
    assert copy.ebd0 is gmap.ebd0(0)


def test_raw_record_with_a_link_beyond_the_table(gmap, darts):
    raw = gmap[0].dart()
    raw[1] = 2**32 - 2
    assert raw.ebd1 is gmap.ebd1(0)


@pytest.mark.parametrize("call", [
    lambda g: g.ebd0(-1),
    lambda g: g.ebd0(0.0),
    lambda g: g.ebd0(None),
    lambda g: g.e(0, [0]),
    lambda g: g.e(0, None),
    lambda g: g.e(-1, tp.Orbit([0])),
])
def test_arguments_that_do_not_convert(gmap, darts, call):
    with pytest.raises(TypeError):
        call(gmap)


@pytest.mark.parametrize("cls,name", [(tp.Dart3D, n) for n in NAMES] + [(tp.RawDart3D, n) for n in NAMES])
def test_properties_are_read_only(gmap, darts, cls, name):
    obj = gmap[0] if cls is tp.Dart3D else gmap[0].dart()
    with pytest.raises(AttributeError):
        setattr(obj, name, {})


# ---------------------------------------------------------------- doc strings

def _dims_text(dims):
    return ",".join(str(d) for d in dims)


@pytest.mark.parametrize("name,dims,slot", ACCESSORS)
def test_doc_strings(name, dims, slot):
    assert getattr(tp.Dart3D, name).__doc__ == f"Returns the ebd <{_dims_text(dims)}> of the Dart3D"
    raw_doc = ("returns the ebd of the dart for a given dimension" if name == "ebd"
               else f"returns the ebd <{_dims_text(dims)}> of the dart")
    assert getattr(tp.RawDart3D, name).__doc__ == raw_doc
    assert getattr(tp.GMap3D, name).__doc__.endswith(f"\nreturns the ebd <{_dims_text(dims)}> of the dart id\n")


@pytest.mark.parametrize("cls,member,docs", [
    (tp.GMap3D, "e", ["returns the e of the dart id for an orbit",
                      "returns the e of the dart id for a user embedding"]),
    (tp.Dart3D, "e", ["Returns the ebd of the dart for a given user ebd",
                      "Sets the ebd of the dart for a given user ebd"]),
    (tp.Dart3D, "get", ["Returns the ebd of the dart for a given user ebd"]),
    (tp.Dart3D, "set", ["Sets the ebd of the dart for a given user ebd"]),
])
def test_method_doc_strings(cls, member, docs):
    doc = getattr(cls, member).__doc__
    assert all(d in doc for d in docs)


def test_registration_order_of_the_accessors():
    for cls in (tp.GMap3D, tp.Dart3D, tp.RawDart3D):
        members = [m for m in vars(cls) if m in NAMES]
        assert members == NAMES


# ---------------------------------------------------------------- by user embedding

@needs_ebd
def test_set_then_get_through_every_path(gmap, darts):
    h = gmap[1]
    assert h.set(tp.Ebd("pos", tp.Orbit([0])), 5) is None
    assert h.get(tp.Ebd("pos", tp.Orbit([0]))) == 5
    assert h.e(ebd=tp.Ebd("pos", [0])) == 5
    assert gmap.e(1, tp.Ebd("pos", [0])) == 5
    assert gmap.e(did=1, uebd=tp.Ebd("pos", [0])) == 5
    assert gmap.ebd0(1) == {"pos": 5}
    h.e(tp.Ebd("pos", [0]), "six")
    assert gmap[1].ebd0["pos"] == "six"


@needs_ebd
@pytest.mark.parametrize("set_dims,get_dims,found", [
    ([1], [0], False),
    ([0], [0, 0], True),
    ([0, 1], [1, 0], True),
    ([], [], True),
    ([2], [], False),
    ([], [0], False),
])
def test_get_looks_only_in_the_selected_slot(gmap, darts, set_dims, get_dims, found):
    h = gmap[0]
    h.set(tp.Ebd("v", set_dims), 7)
    assert h.get(tp.Ebd("v", get_dims)) == (7 if found else None)
    assert gmap.e(0, tp.Ebd("v", get_dims)) == (7 if found else None)


@needs_ebd
@pytest.mark.parametrize("dims", INVALID_ORBITS)
def test_ebd_selecting_no_slot(gmap, darts, dims):
    h = gmap[0]
    bad = tp.Ebd("v", dims)
    assert h.get(bad) is None and h.e(bad) is None
    assert h.set(bad, 1) is None and h.e(bad, 1) is None
    assert all(getattr(gmap, n)(0) == {} for n in NAMES)
    with pytest.raises(RuntimeError, match="^Invalid orbit ID$"):
        gmap.e(0, bad)


@needs_ebd
def test_none_is_stored_like_any_value(gmap, darts):
    h = gmap[2]
    h.set(tp.Ebd("n", [3]), None)
    assert gmap.ebd3(2) == {"n": None}
    assert h.get(tp.Ebd("n", [3])) is None


@needs_ebd
def test_value_is_the_stored_object(gmap, darts):
    value = [1]
    gmap[0].set(tp.Ebd("o", [1, 2]), value)
    assert gmap[0].get(tp.Ebd("o", [2, 1])) is value
    assert gmap.e(0, tp.Ebd("o", [1, 2])) is value


@needs_ebd
def test_darts_of_one_resize_share_user_values(gmap):
    gmap.resize(2)
    gmap[0].set(tp.Ebd("s", [0]), 3)
    assert gmap[1].get(tp.Ebd("s", [0])) == 3


@needs_ebd
def test_user_embedding_of_a_missing_dart_raises(gmap, darts):
    ebd = tp.Ebd("v", [0])
    gmap[1].delete()
    for call in (lambda: gmap[1].get(ebd), lambda: gmap[1].set(ebd, 1), lambda: gmap.e(1, ebd),
                 lambda: tp.wrap(gmap, [9])[0].e(ebd), lambda: gmap.e(9, ebd)):
        with pytest.raises(RuntimeError, match=UNKNOWN):
            call()


@needs_ebd
def test_set_overloads_are_told_apart_by_the_first_argument(gmap, darts):
    h0, h1 = gmap[0], gmap[1]
    h0.set(1, h1)  # the link overload
    assert h0.a(1) == h1
    h0.set(tp.Ebd("k", [1]), h1)  # the embedding overload stores the handle
    assert gmap.ebd1(0)["k"] == h1


@pytest.mark.parametrize("first", ["gmap", "dart", "raw", "raw copy", "set"])
def test_darts_of_one_application_share_each_dictionary_from_its_first_use_on(gmap, capfd, first):
    gmap.make_darts(2)
    gmap.linkAlpha(0, 0, 1)
    gmap.apply(sew_rule(orbit=[0]), [0])
    a, b = gmap[2], gmap[3]
    raw_copy = a.dart().__setitem__(0, 2)
    made = {
        "gmap": lambda: gmap.ebd13(2),
        "dart": lambda: a.ebd13,
        "raw": lambda: a.dart().ebd13,
        "raw copy": lambda: raw_copy.ebd13,
        "set": lambda: a.set(tp.Ebd("k", [3, 1]), 1) or a.ebd13,
    }[first]()
    assert made is b.ebd13 is gmap.ebd13(3) is b.dart().ebd13 is gmap.e(3, tp.Orbit([1, 3]))
    b.set(tp.Ebd("seen", [1, 3]), True)
    assert a.get(tp.Ebd("seen", [1, 3])) is True
    assert gmap.ebd13(0) is not made and b.ebd12 is a.ebd12 and b.ebd12 is not made
