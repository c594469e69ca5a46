"""Python code that runs inside the G-map's storage operations: dictionary look-ups and stores
whose keys run code, values whose release grows the G-map, collections while darts are made."""
import gc
import weakref

import pytest

import talvikpy_bin as tp
from helpers import DROPS, CollidingKey, ReleaseHook, asan_loaded, run_script, sew_rule

# Large enough that the record table, when it moves, goes back to the system at once.
BIG = 300_000


LOOKUPS = [
    pytest.param(lambda g, h, e: h.get(e), id="Dart3D.get"),
    pytest.param(lambda g, h, e: h.e(e), id="Dart3D.e"),
    pytest.param(lambda g, h, e: g.e(h.id, e), id="GMap3D.e"),
]


@pytest.mark.parametrize("lookup", LOOKUPS)
def test_a_lookup_whose_key_comparison_moves_the_table_returns_the_stored_value(gmap, lookup):
    (h,) = gmap.make_darts(1)
    gmap.resize(BIG)
    armed = []
    h.ebd0[CollidingKey("name", lambda: armed and gmap.make_darts(2 * BIG))] = "decoy"
    h.ebd0["name"] = 5
    armed.append(True)
    assert lookup(gmap, h, tp.Ebd("name", [0])) == 5
    assert len(gmap) > BIG


@pytest.mark.parametrize("store", ["set", "e"])
def test_a_store_whose_key_comparison_clears_the_gmap_completes(store):
    # The G-map holds the only reference to the dictionary until the comparison clears it.
    done = run_script(f"""
        import weakref
        import talvikpy_bin as tp
        from helpers import CollidingKey

        class Value:
            pass

        g = tp.Modeler3D().make_gmap()
        (h,) = g.make_darts(1)
        h.ebd0[CollidingKey("name", lambda: g.clear())] = "decoy"
        value = Value()
        watch = weakref.ref(value)
        assert h.{store}(tp.Ebd("name", [0]), value) is None
        del value
        assert len(g) == 0 and watch() is None  # stored, then released with the dictionary
        g.make_darts(BIG)
        print("ok")
    """.replace("BIG", str(BIG)))
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr


DROPS_KEEPING = [pytest.param(drop, kept, id=name) for name, drop, kept in DROPS]


def grower(gmap, grown):
    """A value whose release adds more darts than the table has room for, into `grown`."""
    return ReleaseHook(lambda: grown.extend(gmap.make_darts(1000)))


@pytest.mark.parametrize("drop, kept", DROPS_KEEPING)
def test_values_released_by_a_shrinking_table_may_grow_it(gmap, drop, kept):
    grown = []
    darts = gmap.make_darts(4)
    for h in darts:
        h.ebd01["g"] = grower(gmap, grown)
        h.set(tp.Ebd("g", [1, 2]), grower(gmap, grown))
    del h
    drop(gmap)
    assert len(grown) == 2000 * (4 - kept)
    assert len(gmap) == kept + len(grown)
    assert sorted(int(d) for d in grown) == list(range(kept, len(gmap)))
    assert all(gmap.ebd01(d.id) == {} for d in grown)



@pytest.mark.parametrize("drop, kept", DROPS_KEEPING)
def test_a_shared_value_of_darts_without_records_goes_with_the_last_of_them(gmap, drop, kept):
    # The darts of one resize share each dictionary before any of them has a record of its own.
    grown = []
    gmap.resize(4)
    gmap.ebd01(3)["g"] = grower(gmap, grown)
    assert gmap.ebd01(0) is gmap.ebd01(3)
    drop(gmap)
    assert len(grown) == (1000 if kept == 0 else 0)
    assert len(gmap) == kept + len(grown)
    if kept:
        assert "g" in gmap.ebd01(0)
    assert all(gmap.ebd01(d.id) == {} for d in grown)

def test_darts_added_by_collections_while_a_rule_makes_its_darts_keep_their_ids(gmap, capfd):
    gmap.make_darts(1)
    rule = sew_rule()
    added, armed = [], []

    def add_darts(phase, info):
        if phase == "start" and armed:
            added.extend(gmap.make_darts(1))

    threshold = gc.get_threshold()
    gc.callbacks.append(add_darts)
    gc.set_threshold(1)
    try:
        spare = [{} for _ in range(1000)]  # empties the interpreter's spare dictionaries: new ones count
        armed.append(True)
        gmap.apply(rule, [0])
    finally:
        armed.clear()
        gc.callbacks.remove(add_darts)
        gc.set_threshold(*threshold)
    del spare
    # Making a rule's darts allocates no Python object today, so no collection starts inside it: the
    # darts the collections add land while the call reads its arguments, before the rule's own. The
    # test guards the ids should that change.
    ids = [d.id for d in added]
    assert len(set(ids)) == len(ids) and len(gmap) == 2 + len(ids)
    sewn = gmap.a(0, 2).id
    assert sewn not in ids and gmap.a(sewn, 2).id == 0
    assert all(gmap[d].isFree(dim) for d in ids for dim in range(4))


@pytest.mark.skipif(asan_loaded(), reason="the address sanitizer reserves more address space than any limit")
def test_make_darts_refuses_at_once_what_its_darts_and_handles_could_not_fit_in():
    # The records alone would fit under the limit; with the Dart3D objects handed back they cannot.
    done = run_script("""
        import resource
        import talvikpy_bin as tp

        def status(field):
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

        limit = status("VmSize:") + (1 << 30)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
        g = tp.Modeler3D().make_gmap()
        try:
            g.make_darts(limit // 220)
        except MemoryError:
            grown = status("VmHWM:") - status("VmRSS:")
            print("refused", len(g), "before filling memory" if grown < (256 << 20) else grown)
    """)
    assert (done.returncode, done.stdout) == (0, "refused 0 before filling memory\n"), done.stderr[-2000:]
