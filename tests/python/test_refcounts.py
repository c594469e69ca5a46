"""Reference counts of the Python objects that the module holds, and memory
over many rule applications."""
import gc
import os
import sys
import tracemalloc
import weakref

import pytest

import talvikpy_bin as tp
from helpers import DROPS, asan_loaded, sew_rule


class Token:
    """A value whose references can be counted and watched."""


def refs(obj):
    gc.collect()
    return sys.getrefcount(obj)


def test_shared_dictionaries_are_held_once_per_dart_and_released(gmap):
    gmap.resize(4)
    d = gmap.ebd0(0)
    held_by_four = refs(d)
    gmap.resize(2)
    assert refs(d) == held_by_four - 2
    gmap.resize(6)  # the new darts get dictionaries of their own
    assert refs(d) == held_by_four - 2
    gmap.clear()
    assert refs(d) == held_by_four - 4


def test_a_shared_dictionary_made_late_is_held_once_per_remaining_dart(gmap):
    gmap.resize(5)
    gmap.resize(3)  # darts 3 and 4 go before their shared dictionary is made
    d = gmap.ebd12(2)
    held = refs(d)
    gmap.resize(1)
    assert refs(d) == held - 2
    assert gmap.ebd12(0) is d
    gmap.clear()
    assert refs(d) == held - 3


def test_the_first_use_through_any_accessor_makes_the_one_dictionary(gmap):
    (h,) = gmap.make_darts(1)
    d = h.dart().ebd023
    held = refs(d)
    for _ in range(3):
        assert h.ebd023 is d and gmap.ebd023(0) is d and gmap.e(0, tp.Orbit([0, 2, 3])) is d
    h.set(tp.Ebd("k", [3, 2, 0]), 1)
    assert refs(d) == held and d == {"k": 1}
    gmap.clear()
    assert refs(d) == held - 1


# The ways that drop every dart's dictionaries from the G-map.
@pytest.mark.parametrize("drop", [pytest.param(drop, id=name) for name, drop, kept in DROPS if kept == 0])
def test_values_stored_in_dictionaries_are_released(gmap, drop):
    token = Token()
    base = refs(token)
    darts = gmap.make_darts(3)
    darts[0].set(tp.Ebd("t", [0]), token)
    gmap.ebd012(1)["t"] = token
    gmap.e(2, tp.Orbit([3]))["t"] = token
    darts[2].dart().ebd0123["t"] = token
    assert refs(token) == base + 4
    gmap.linkAlpha(0, 0, 1)
    gmap.resize(10)
    gmap.reserve(100)
    assert refs(token) == base + 4
    drop(gmap)
    assert refs(token) == base


def test_deleting_a_dart_keeps_its_dictionaries_until_the_table_drops_them(gmap):
    token = Token()
    base = refs(token)
    (h,) = gmap.make_darts(1)
    h.set(tp.Ebd("t", []), token)
    h.delete()
    assert refs(token) == base + 1
    gmap.clear()
    assert refs(token) == base


def test_expression_callables_and_results_are_released(gmap, capfd):
    token = Token()
    base = refs(token)

    def value(ctx):
        return token

    watch = weakref.ref(value)
    gmap.make_darts(4)
    rule = sew_rule([tp.Expression3D("v", [0], value), tp.Expr3DEbd12("w", value)])
    del value
    for d in range(4):
        gmap.apply(rule, [d])
    assert gmap.ebd0(4)["v"] is token and gmap.ebd12(7)["w"] is token
    assert watch() is not None
    del rule
    gc.collect()
    assert watch() is None
    gmap.clear()
    assert refs(token) == base


def test_a_failing_expression_releases_what_it_held(gmap, capfd):
    token = Token()
    base = refs(token)

    def boom(ctx):
        raise ValueError(token)

    watch = weakref.ref(boom)
    rule = sew_rule([tp.Expression3D("v", [0], boom)])
    del boom
    gmap.make_darts(1)
    with pytest.raises(ValueError):
        gmap.apply(rule, [0])
    sys.last_value = sys.last_traceback = None
    del rule
    gc.collect()
    assert watch() is None
    gmap.clear()
    assert refs(token) == base


def test_context_given_to_an_expression_does_not_leak(gmap, capfd):
    kept = []

    def value(ctx):
        kept.append(weakref.ref(ctx) if hasattr(ctx, "__weakref__") else None)
        return ctx.rowid

    gmap.make_darts(2)
    rule = sew_rule([tp.Expression3D("v", [0], value)])
    gmap.apply(rule, [0])
    gc.collect()
    assert all(w is None or w() is None for w in kept)


def test_raw_darts_release_the_handle_they_keep_alive(gmap):
    (h,) = gmap.make_darts(1)
    base = refs(h)
    raws = [h.dart() for _ in range(5)]
    assert all(r is raws[0] for r in raws)
    assert refs(h) == base + 1
    del raws
    assert refs(h) == base
    r = h.dart()
    n = r.a(2)  # the same record: the same object
    assert n is r
    del r, n
    assert refs(h) == base


def test_looking_a_live_record_up_again_keeps_no_new_handle_alive(gmap):
    gmap.make_darts(1)
    kept = gmap[0].dart()
    watches = []
    for _ in range(200):
        h = gmap[0]
        watches.append(weakref.ref(h))
        assert h.dart() is kept
        del h
    assert sum(w() is not None for w in watches) == 0


def record_lookup(gmap):
    gmap.make_darts(8)
    return lambda: gmap[7].dart()


def node_lookup(_):
    r = tp.Rule3D("r")
    r.make_leftnode("a", [0])
    r.make_leftnode("b", [0])
    return lambda: r.leftnode(1)


@pytest.mark.parametrize("lookup", [record_lookup, node_lookup])
def test_lookup_made_while_a_collection_drops_a_newer_object(gmap, lookup):
    # The outer look-up runs in a weak-reference callback of the dying object,
    # after the registry's own reference died. A collection hook that looks the
    # same element up and drops what it got runs at one allocation inside that
    # look-up; which one depends on how many objects were allocated before, so
    # the counts near the collection threshold are tried.
    get = lookup(gmap)
    threshold = 20
    fired = []
    for allocations in range(threshold - 8, threshold + 2):
        found, armed = [], [False]

        def hook(phase, info):
            if phase == "start" and armed[0]:
                armed[0] = False
                fired.append(allocations)
                get()

        def outer(_):
            gc.callbacks.append(hook)
            try:
                gc.collect()
                litter = []
                for _ in range(allocations):
                    litter.append(Token())
                armed[0] = True
                found.append(get())
                armed[0] = False
            finally:
                gc.callbacks.remove(hook)

        first = get()
        watch = weakref.ref(first, outer)
        saved = gc.get_threshold()
        gc.set_threshold(threshold)
        try:
            del first
        finally:
            gc.set_threshold(*saved)
        assert watch() is None
        (again,) = found
        assert get() is again, allocations
        del again, found
    if sys.version_info < (3, 12):  # later versions collect between bytecodes, not inside a look-up
        assert fired


def test_iterators_and_references_release_their_parents(modeler):
    g = modeler.make_gmap()
    g.make_darts(3)
    base_g, base_m = refs(g), refs(modeler)
    its = [iter(g) for _ in range(4)]
    assert refs(g) == base_g + 4
    del its
    assert refs(g) == base_g
    for _ in range(3):
        assert modeler.gmap(0) is not None
        list(modeler)
    assert refs(modeler) == base_m


def test_module_calls_keep_no_reference_to_their_arguments(gmap):
    gmap.make_darts(6)
    items = [0, 1]
    labels = list(range(6))
    orbit = tp.Orbit(items)
    h = gmap[0]
    watched = [items, labels, orbit, h, gmap]
    before = [refs(x) for x in watched]
    for _ in range(50):
        gmap.orbit(0, items)
        gmap.orbit(0, orbit)
        tp.orbit(items, h)
        tp.islet(items, gmap, labels)
        tp.sorbit(items, [0], gmap, 0)
        tp.unwrap(tp.wrap(gmap, [0, 1]))
        gmap.extractFaces2D()
        gmap.extractGeometryCompacted3D()
        try:
            gmap.path(0, [9] * 3)
            gmap.get(100)
        except RuntimeError:
            pass
    assert [refs(x) for x in watched] == before


def rss_bytes():
    with open(f"/proc/{os.getpid()}/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_many_applications_do_not_grow_memory(modeler, capfd):
    g = modeler.make_gmap()
    rule = sew_rule([tp.Expression3D("v", [0], lambda c: [c.rowid] * 4), tp.Expression3D("w", [], lambda c: "x")])

    def round_of_applications():
        g.make_darts(20)
        for d in range(20):
            g.apply(rule, [d])
        g.clear()
        capfd.readouterr()

    for _ in range(30):  # warm up allocators and caches
        round_of_applications()
    gc.collect()
    start = rss_bytes()
    tracemalloc.start()
    try:
        python_start = tracemalloc.get_traced_memory()[0]
        for _ in range(150):
            round_of_applications()
        gc.collect()
        python_growth = tracemalloc.get_traced_memory()[0] - python_start
    finally:
        tracemalloc.stop()
    # 3000 applications: one leaked Python object per application would pass 64 KiB.
    assert python_growth < 64 * 1024
    if not asan_loaded():  # its quarantine holds freed memory back on purpose
        assert rss_bytes() - start < 16 * 1024 * 1024
