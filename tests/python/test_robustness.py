"""Random operation sequences over the Python API, checked against a plain model.

The model is a Python copy of the dart table (stored ids and four links per
record) plus the identity of one embedding dictionary per dart. After every
step the G-map must agree with it, and every call must either return or raise
one of the errors that the binding conventions name; nothing may crash.

Hostile objects run Python code inside the operations: a collection hook, keys
whose hash collides with an embedding name and whose __eq__ runs code, values
whose __del__ runs code, expressions that run code or raise an exception whose
text cannot be made, and sequences that hand out new objects on every access.
What that code does leaves everything the model sees as it was (it looks records
and nodes up, reads the G-map, moves its tables by reserving room, or adds darts
and takes them away again), so the model still predicts every result.
"""
import gc

import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import (
    RuleBasedStateMachine,
    initialize,
    invariant,
    precondition,
    rule,
    run_state_machine_as_test,
)

import talvikpy_bin as tp
from helpers import NULL, UNKNOWN, CollidingKey, Fresh, ReleaseHook, Textless, Unprintable

ALLOWED = (TypeError, ValueError, IndexError, MemoryError, OverflowError, KeyError, RuntimeError)


class Missing(Exception):
    """The model's verdict: the call names a dart that does not exist."""


def attempt(fn, *args, allowed=ALLOWED):
    """Runs one call; returns ('ok', result) or ('err', exception). Only the
    module's documented error types are accepted."""
    try:
        return "ok", fn(*args)
    except StopIteration as exc:
        return "err", exc
    except allowed as exc:
        return "err", exc
    except BaseException as exc:  # noqa: BLE001 - anything else is a fault
        pytest.fail(f"{getattr(fn, '__name__', fn)}{args!r} raised {type(exc).__name__}: {exc}")


def expect_missing(outcome):
    kind, value = outcome
    assert kind == "err", f"expected a missing-dart error, got {value!r}"
    assert isinstance(value, RuntimeError) and str(value) == UNKNOWN, repr(value)


def predicted(outcome, model_fn):
    """Compares an outcome with the model: same result, or the missing-dart
    error where the model says a dart is missing."""
    try:
        want = model_fn()
    except Missing:
        expect_missing(outcome)
        return None
    kind, value = outcome
    assert kind == "ok", f"expected {want!r}, got {value!r}"
    return want, value


class Table:
    """The dart table as Python sees it: ids and links."""

    def __init__(self):
        self.ids = []
        self.links = []

    def __len__(self):
        return len(self.ids)

    def record(self, i):
        if not 0 <= i < len(self.ids):
            raise Missing
        return i

    def alpha(self, i, d):
        self.record(i)
        return self.links[i][d] if 0 <= d <= 3 else self.ids[i]

    def grow(self, n):
        for k in range(len(self.ids), n):
            self.ids.append(k)
            self.links.append([k, k, k, k])

    def resize(self, n):
        del self.ids[n:]
        del self.links[n:]
        self.grow(n)

    def link(self, d, a, b):
        if d > 3:
            return
        pa, pb = self.alpha(a, d), self.alpha(b, d)
        self.record(pa)
        self.record(pb)
        self.links[pa][d] = pa
        self.links[pb][d] = pb
        self.links[a][d] = b
        self.links[b][d] = a

    def unlink(self, d, a):
        if d > 3:
            return
        p = self.alpha(a, d)
        self.record(p)
        self.links[p][d] = p
        self.links[a][d] = a

    def delete(self, i):
        self.ids[i] = NULL
        self.links[i] = [NULL] * 4

    def neighbour(self, i, d):
        return self.ids[self.record(self.alpha(i, d))]

    def path(self, i, dims):
        self.record(i)
        cur = i
        for d in dims:
            cur = self.ids[self.record(self.alpha(cur, d))]
        return cur

    def walk(self, start, items):
        n = len(self.ids)
        if -42 in items:
            return {i for i in range(n) if self.ids[i] != NULL}
        self.record(start)
        marks, stack = set(), [start]
        while stack:
            b = stack.pop()
            self.record(b)
            if b in marks:
                continue
            marks.add(b)
            for k in items:
                nb = self.alpha(b, k)
                if nb >= n or nb not in marks:
                    stack.append(nb)
        return marks

    def label(self, items, labels):
        labels = list(labels)
        changed = bool(labels)
        while changed:
            changed = False
            for i in range(len(labels)):
                if not items:
                    continue
                self.record(i)
                if self.ids[i] == NULL:
                    continue
                old = labels[i]
                for k in items:
                    nb = self.alpha(i, k)
                    if nb >= len(labels):
                        raise Missing  # a link beyond the labels: refused
                    if labels[nb] < old:
                        labels[i] = labels[nb]
                        changed = True
        return labels


u32 = st.one_of(st.integers(0, 24), st.sampled_from([NULL, NULL - 1, 2**31, 1000]))
dims = st.one_of(st.integers(0, 3), st.integers(0, 3), st.sampled_from([4, 5, 9, NULL]))
orbit_items = st.lists(st.one_of(st.integers(0, 3), st.sampled_from([-42, -1, 4, 7, 2**31 - 1])), max_size=5)
ebd_orbits = st.lists(st.integers(-1, 4), max_size=4)
counts = st.integers(0, 6)
huge = st.sampled_from([2**32, 2**32 + 5, 2**40, 2**63, 2**64 - 1])
bad_ints = st.sampled_from([-1, -(2**31), 2**64, 1.5, None, "3"])


def slot_of(items):
    k = 0
    for d in items:
        if not 0 <= d <= 3:
            return None
        k |= 1 << d
    return k


# What hostile code does when it runs inside an operation.
REENTRY = ["lookup", "read", "move", "grow"]
reentries = st.sampled_from(REENTRY)
EXPRESSIONS = ["const", "rightdart", "left", "raise", "gmap", "unprintable", "textless"] + REENTRY


class DartTable(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.modeler = tp.Modeler3D()
        self.g = self.modeler.make_gmap()
        self.m = Table()
        self.dicts = []  # slot-1 dictionary object of every dart, by id
        self.handles = []  # (Dart3D, dart id)
        self.raws = []  # (RawDart3D, record index, copy of record or None)
        self.iters = []  # [iterator, position, end]
        self.side = tp.Rule3D("side")  # a rule whose nodes hostile code looks up
        self.side.make_leftnode("a", [0])
        self.room = 16  # the next reservation of hostile code that moves the tables
        self.busy = False
        self.faults = []  # what hostile code raised beyond the documented errors
        self.hook = None  # what the collection hook does, if anything
        self.threshold = gc.get_threshold()
        gc.callbacks.append(self.collecting)
        gc.set_threshold(25)  # collections inside many operations

    def teardown(self):
        gc.callbacks.remove(self.collecting)
        gc.set_threshold(*self.threshold)

    # -- hostile code ----------------------------------------------------
    def reenter(self, kind):
        """Runs inside an operation; leaves everything the model sees as it was."""
        if self.busy:
            return
        self.busy = True
        try:
            live = [i for i in range(min(len(self.m), 4)) if self.g.exists(i)]
            if kind == "lookup":
                for i in live:
                    self.g[i].dart()
                self.side.leftnode(0)
            elif kind == "read":
                self.g.toDarts()
                for i in live:
                    self.g.ebd0(i)
                    self.g[i].orbit([0, 1])
            elif kind == "grow":
                # Darts added and taken away again: the tables change size twice.
                n = len(self.g)
                self.g.make_darts(2)
                self.g.resize(n)
            elif self.room < 4096:
                self.room *= 2
                self.g.reserve(self.room)
        except ALLOWED:
            pass  # a link naming no record may stop a read; not this code's concern
        except BaseException as exc:  # noqa: BLE001 - Python would only print it
            self.faults.append(exc)
        finally:
            self.busy = False

    def collecting(self, phase, info):
        if phase == "start" and self.hook:
            self.reenter(self.hook)

    # -- helpers ---------------------------------------------------------
    def fetch_new_dicts(self, first, shared):
        new = [self.g.ebd0(i) for i in range(first, len(self.m))]
        for d in new:
            assert not any(d is old for old in self.dicts)
        if new:
            if shared:
                assert all(d is new[0] for d in new)
            else:
                assert len({id(d) for d in new}) == len(new)
        self.dicts.extend(new)

    def live(self, i):
        return i < len(self.m) and self.m.ids[i] != NULL

    def dart_id(self, data, slack=3):
        return data.draw(st.one_of(st.integers(0, len(self.m) + slack), st.sampled_from([NULL, 2**31])))

    @initialize(n=st.integers(0, 8))
    def start(self, n):
        darts = self.g.make_darts(n)
        self.m.grow(n)
        assert [h.id for h in darts] == list(range(n))
        self.fetch_new_dicts(0, shared=False)
        self.handles.extend((h, h.id) for h in darts)

    # -- table size ------------------------------------------------------
    @rule(n=counts)
    def make_darts(self, n):
        first = len(self.m)
        kind, darts = attempt(self.g.make_darts, n)
        assert kind == "ok", darts
        self.m.grow(first + n)
        assert [h.id for h in darts] == list(range(first, first + n))
        self.fetch_new_dicts(first, shared=False)
        self.handles.extend((h, h.id) for h in darts[:2])

    @rule(n=st.integers(0, 20))
    def resize(self, n):
        old = len(self.m)
        kind, value = attempt(self.g.resize, n)
        assert kind == "ok", value
        self.m.resize(n)
        del self.dicts[n:]
        if n > old:
            self.fetch_new_dicts(old, shared=True)

    @rule()
    def clear(self):
        assert attempt(self.g.clear) == ("ok", None)
        self.m.resize(0)
        self.dicts.clear()

    @rule(n=st.integers(0, 64))
    def reserve(self, n):
        assert attempt(self.g.reserve, n) == ("ok", None)

    @rule(which=st.sampled_from(["resize", "reserve", "make_darts"]), n=huge)
    def too_large(self, which, n):
        kind, value = attempt(getattr(self.g, which), n)
        assert kind == "err", value
        assert isinstance(value, (ValueError, MemoryError, TypeError)), repr(value)

    @rule(which=st.sampled_from(["resize", "reserve", "make_darts", "exists", "get", "__getitem__"]), v=bad_ints)
    def bad_count(self, which, v):
        kind, value = attempt(getattr(self.g, which), v)
        assert kind == "err" and isinstance(value, TypeError), repr(value)

    # -- links -----------------------------------------------------------
    @rule(data=st.data(), d=dims)
    def link_ids(self, data, d):
        a, b = self.dart_id(data), self.dart_id(data)
        before = [list(x) for x in self.m.links]
        outcome = attempt(self.g.linkAlpha, d, a, b)
        try:
            self.m.link(d, a, b)
        except Missing:
            self.m.links = before
            expect_missing(outcome)
            return
        assert outcome == ("ok", None)

    @rule(data=st.data(), d=dims)
    def unlink_id(self, data, d):
        a = self.dart_id(data)
        before = [list(x) for x in self.m.links]
        outcome = attempt(self.g.linkAlpha, d, a)
        try:
            self.m.unlink(d, a)
        except Missing:
            self.m.links = before
            expect_missing(outcome)
            return
        assert outcome == ("ok", None)

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), d=dims, how=st.sampled_from(["set", "setAlpha", "__setitem__"]))
    def link_handles(self, data, d, how):
        h, hid = data.draw(st.sampled_from(self.handles))
        o, oid = data.draw(st.sampled_from(self.handles))
        before = [list(x) for x in self.m.links]
        outcome = attempt(getattr(h, how), d, o)
        try:
            self.m.link(d, hid, oid)
        except Missing:
            self.m.links = before
            expect_missing(outcome)
            return
        assert outcome == ("ok", None)

    @precondition(lambda self: self.raws)
    @rule(data=st.data(), d=dims)
    def link_raws(self, data, d):
        r, idx, copy = data.draw(st.sampled_from(self.raws))
        o, oidx, ocopy = data.draw(st.sampled_from(self.raws))
        before = [list(x) for x in self.m.links]
        outcome = attempt(r.set, d, o)
        try:
            a = copy[0] if copy else self.m.ids[self.m.record(idx)]
            b = ocopy[0] if ocopy else self.m.ids[self.m.record(oidx)]
            self.m.link(d, a, b)
        except Missing:
            self.m.links = before
            expect_missing(outcome)
            return
        kind, value = outcome
        assert kind == "ok" and value is r

    @precondition(lambda self: self.raws)
    @rule(data=st.data(), d=dims, v=st.one_of(u32, st.integers(0, 2**32 - 1)))
    def one_sided_write(self, data, d, v):
        r, idx, copy = data.draw(st.sampled_from(self.raws))
        kind, value = attempt(r.__setitem__, d, v)
        if copy is not None:
            assert kind == "ok"
            if d <= 3:
                copy[1][d] = v
            return
        if idx >= len(self.m):
            expect_missing((kind, value))
            return
        assert kind == "ok", value
        if d <= 3:
            self.m.links[idx][d] = v
        # The returned copy is detached from the table.
        self.raws.append((value, idx, [self.m.ids[idx], list(self.m.links[idx])]))

    # -- deletion --------------------------------------------------------
    @precondition(lambda self: self.handles)
    @rule(data=st.data())
    def delete_handle(self, data):
        h, hid = data.draw(st.sampled_from(self.handles))
        outcome = attempt(h.delete)
        assert outcome == ("ok", None), outcome
        if hid < len(self.m):
            self.m.delete(hid)

    @precondition(lambda self: self.raws)
    @rule(data=st.data())
    def delete_raw(self, data):
        r, idx, copy = data.draw(st.sampled_from(self.raws))
        outcome = attempt(r.delete)
        if copy is not None:
            assert outcome == ("ok", None)
            copy[0] = NULL
            copy[1] = [NULL] * 4
        elif idx >= len(self.m):
            expect_missing(outcome)
        else:
            assert outcome == ("ok", None), outcome
            self.m.delete(idx)

    # -- objects kept across everything ---------------------------------
    @rule(data=st.data())
    def take_handle(self, data):
        i = self.dart_id(data)
        outcome = attempt(self.g.get, i)
        got = predicted(outcome, lambda: self.m.ids[self.m.record(i)])
        if got:
            want, h = got
            assert h.id == want and h.gmapid == self.g.id
            self.handles.append((h, want))
            if len(self.handles) > 40:
                del self.handles[0]

    @precondition(lambda self: self.handles)
    @rule(data=st.data())
    def take_raw(self, data):
        h, hid = data.draw(st.sampled_from(self.handles))
        outcome = attempt(h.dart)
        got = predicted(outcome, lambda: self.m.record(hid))
        if got:
            self.raws.append((got[1], hid, None))
            if len(self.raws) > 40:
                del self.raws[0]

    @precondition(lambda self: self.raws)
    @rule(data=st.data(), d=dims)
    def raw_neighbour(self, data, d):
        r, idx, copy = data.draw(st.sampled_from(self.raws))
        outcome = attempt(r.a, d)

        def want():
            if copy is None:
                self.m.record(idx)
                links, own = self.m.links[idx], None
            else:
                links, own = copy[1], r
            if d > 3:
                return ("self", idx, own)
            n = links[d]
            self.m.record(n)
            return ("other", n, None)

        got = predicted(outcome, want)
        if got:
            (how, n, own), value = got
            if how == "self":
                assert value is r
            else:
                assert value.id == self.m.ids[n]
                self.raws.append((value, n, None))

    @rule()
    def take_iterator(self):
        self.iters.append([iter(self.g), 0, len(self.m)])

    @precondition(lambda self: self.iters)
    @rule(data=st.data())
    def step_iterator(self, data):
        entry = data.draw(st.sampled_from(self.iters))
        it, pos, end = entry
        kind, value = attempt(next, it)
        if pos >= min(end, len(self.m)):
            assert kind == "err" and isinstance(value, StopIteration), value
        else:
            assert kind == "ok", value
            assert value.id == self.m.ids[pos]
            entry[1] = pos + 1

    # -- reads -----------------------------------------------------------
    @rule(data=st.data(), d=dims, how=st.sampled_from(["a", "alpha"]))
    def neighbour_by_id(self, data, d, how):
        i = self.dart_id(data)
        got = predicted(attempt(getattr(self.g, how), i, d), lambda: self.m.neighbour(i, d))
        if got:
            assert got[1].id == got[0]

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), d=dims, how=st.sampled_from(["a", "alpha", "__call__", "__getitem__"]))
    def neighbour_by_handle(self, data, d, how):
        h, hid = data.draw(st.sampled_from(self.handles))
        got = predicted(attempt(getattr(h, how), d), lambda: self.m.neighbour(hid, d))
        if got:
            assert got[1].id == got[0]

    @rule(data=st.data(), path=st.lists(dims, max_size=5))
    def path(self, data, path):
        i = self.dart_id(data)
        got = predicted(attempt(self.g.path, i, path), lambda: self.m.path(i, path))
        if got:
            assert got[1].id == got[0]

    @rule(data=st.data(), items=orbit_items, how=st.integers(0, 5))
    def orbit_walk(self, data, items, how):
        i = self.dart_id(data)
        if how == 0:
            outcome = attempt(self.g.orbit, i, items)
        elif how == 1:
            outcome = attempt(self.g.orbit, i, tp.Orbit(items))
        elif how == 2:
            outcome = attempt(tp.Orbit(items), self.g, i)
        elif how == 3:
            outcome = attempt(tp.orbit, self.g, items, i)
        elif how == 4:
            outcome = attempt(tp.orbit, self.g, tp.Orbit(items), i)
        else:
            if not self.handles:
                return
            h, i = data.draw(st.sampled_from(self.handles))
            outcome = attempt(h.orbit, items)
        got = predicted(outcome, lambda: self.m.walk(i, items))
        if got:
            assert set(got[1]) == got[0]

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), items=orbit_items)
    def orbit_of_handle(self, data, items):
        h, hid = data.draw(st.sampled_from(self.handles))
        got = predicted(attempt(tp.orbit, items, h), lambda: self.m.walk(hid, items))
        if got:
            want, value = got
            assert {x.id for x in value} == want
            assert all(x.gmapid == self.g.id for x in value)

    @rule(data=st.data(), items=orbit_items, sub=orbit_items)
    def suborbit(self, data, items, sub):
        i = self.dart_id(data)

        def want():
            darts = self.m.walk(i, items)
            labels = self.m.label(sub, range(len(self.m)))
            return {labels[d] for d in darts}

        def within_orbit():
            """The labelling of the orbit's darts alone, which may stand for the
            whole one when the sub-orbit's links from them stay among them."""
            darts = self.m.walk(i, items)
            dims = [k for k in sub if 0 <= k <= 3]
            if any(self.m.links[d][k] not in darts for d in darts for k in dims):
                return None
            labels = {d: d for d in darts}
            changed = True
            while changed:
                changed = False
                for d in darts:
                    for k in dims:
                        if labels[self.m.links[d][k]] < labels[d]:
                            labels[d] = labels[self.m.links[d][k]]
                            changed = True
            return set(labels.values())

        outcome = attempt(tp.sorbit, items, sub, self.g, i)
        try:
            expected = want()
        except Missing:
            # A walk that meets a missing dart must fail; a sub-labelling over
            # links beyond the table may fail however the labelling chooses, or
            # not meet them at all when it labels the orbit's darts alone.
            if outcome[0] == "ok":
                assert outcome[1] == within_orbit(), outcome
            else:
                assert isinstance(outcome[1], RuntimeError), outcome
            return
        assert outcome == ("ok", expected)

    @rule(data=st.data(), items=orbit_items, how=st.integers(0, 3))
    def islet(self, data, items, how):
        n = len(self.m)
        if how == 0:
            labels = list(range(n))
            outcome = attempt(tp.Islet(items), self.g)
        elif how == 1:
            labels = list(range(n))
            outcome = attempt(tp.islet, items, self.g)
        else:
            length = data.draw(st.integers(0, n + 3))
            labels = data.draw(st.lists(u32, min_size=length, max_size=length))
            if how == 2:
                outcome = attempt(tp.islet, items, self.g, labels)
            else:
                outcome = attempt(tp.islet, tp.Orbit(items), self.g, labels)
        got = predicted(outcome, lambda: self.m.label(items, labels))
        if got:
            assert list(got[1]) == got[0]

    @rule(which=st.sampled_from(["extractFaces2D", "extractFaces3D", "extractGeometryCompacted3D"]))
    def extract(self, which):
        kind, value = attempt(getattr(self.g, which))
        if kind == "err":
            # Only links that name no record may stop an extraction.
            assert isinstance(value, RuntimeError), repr(value)
            return
        n = len(self.m)
        if which == "extractGeometryCompacted3D":
            vertices, faces = value
            assert all(0 <= v < n for v in vertices)
            assert all(0 <= k < len(vertices) for f in faces for k in f)
        else:
            assert all(0 <= d < n for f in value for d in f)

    # -- embeddings ------------------------------------------------------
    @rule(data=st.data(), items=ebd_orbits, value=st.integers())
    def ebd_by_orbit(self, data, items, value):
        i = self.dart_id(data)
        outcome = attempt(self.g.e, i, tp.Orbit(items))
        slot = slot_of(items)
        kind, got = outcome
        if slot is None:
            assert kind == "err" and isinstance(got, RuntimeError), got
            assert str(got) in ("Invalid orbit ID", UNKNOWN) if not self.live(i) else str(got) == "Invalid orbit ID"
            return
        if not self.live(i):
            # Deleted darts and ids beyond the table have no dictionaries to give.
            expect_missing(outcome)
            return
        assert kind == "ok" and isinstance(got, dict), got
        if slot == 1:
            assert got is self.dicts[i]
        got["v"] = value
        assert self.g.e(i, tp.Ebd("v", items)) == value

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), items=ebd_orbits, value=st.one_of(st.none(), st.integers(), st.text(max_size=3)))
    def ebd_by_handle(self, data, items, value):
        h, hid = data.draw(st.sampled_from(self.handles))
        self.ebd_by_handle_value(h, hid, items, value)

    def ebd_by_handle_value(self, h, hid, items, value):
        e = tp.Ebd("w", items)
        outcome = attempt(h.set, e, value)
        if slot_of(items) is None:
            # An orbit that selects no slot is ignored before the dart is looked at.
            assert outcome == ("ok", None) and h.get(e) is None, outcome
            return
        if not self.live(hid):
            expect_missing(outcome)
            expect_missing(attempt(h.get, e))
            return
        assert outcome == ("ok", None), outcome
        kind, got = attempt(h.get, e)
        assert kind == "ok"
        if slot_of(items) is not None:
            assert got == value
        else:
            assert got is None

    @precondition(lambda self: self.raws)
    @rule(data=st.data())
    def ebd_by_raw(self, data):
        r, idx, copy = data.draw(st.sampled_from(self.raws))
        outcome = attempt(lambda: r.ebd0)
        # The record's own embedding: that of the id stored in it.
        if copy is not None:
            stored = copy[0]
        elif idx < len(self.m):
            stored = self.m.ids[idx]
        else:
            stored = NULL
        if not self.live(stored):
            expect_missing(outcome)
            return
        assert outcome[0] == "ok" and outcome[1] is self.dicts[stored], outcome

    # -- hostile objects -------------------------------------------------
    @rule(kind=st.one_of(st.none(), reentries))
    def collection_hook(self, kind):
        self.hook = kind

    @precondition(lambda self: NULL != min(self.m.ids, default=NULL))
    @rule(data=st.data(), items=ebd_orbits, kind=reentries)
    def colliding_key(self, data, items, kind):
        # Looking the embedding "w" up in this dictionary now runs hostile code.
        i = data.draw(st.sampled_from([i for i in range(len(self.m)) if self.live(i)]))
        outcome = attempt(self.g.e, i, tp.Orbit(items))
        if outcome[0] == "ok":
            outcome[1][CollidingKey("w", lambda: self.reenter(kind))] = kind

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), items=ebd_orbits, kind=reentries, how=st.sampled_from(["set", "dict"]))
    def release_hook(self, data, items, kind, how):
        # Replacing, clearing or resizing away this value now runs hostile code.
        h, hid = data.draw(st.sampled_from(self.handles))
        value = ReleaseHook(lambda: self.reenter(kind))
        if how == "set":
            self.ebd_by_handle_value(h, hid, items, value)
        else:
            outcome = attempt(self.g.e, hid, tp.Orbit(items))
            if outcome[0] == "ok":
                outcome[1]["r"] = value

    # -- rules -----------------------------------------------------------
    def resync(self):
        """Reads the table back after a rule application, whose effect the
        model does not predict; checks what must hold whatever it did."""
        n_old = len(self.m)
        n = len(self.g)
        assert n >= n_old, "a rule application removed records"
        ids = [h.id for h in self.g.toDarts()]
        assert ids[:n_old] == self.m.ids, "a rule application changed stored ids"
        assert ids[n_old:] == list(range(n_old, n))
        links = []
        for h in tp.wrap(self.g, list(range(n))):
            r = h.dart()
            links.append([r[d] for d in range(4)])
        for i in range(n_old, n):
            assert all(x < n for x in links[i]), "a created dart links outside the table"
        self.m.ids, self.m.links = ids, links
        self.dicts = [self.g.ebd0(i) if ids[i] != NULL else None for i in range(n)]

    @rule(
        data=st.data(),
        hook_labels=st.lists(st.sampled_from([0, 1, 2, 3, -1, 5]), max_size=3),
        created=st.lists(st.lists(st.sampled_from([0, 1, 2, 3, 7]), max_size=3), max_size=2),
        keep=st.booleans(),
        extra_left=st.sampled_from([None, "kept", "deleted"]),
        arcs=st.lists(st.tuples(st.integers(0, 3), st.integers(0, 3), st.integers(0, 3)), max_size=3),
        exprs=st.lists(st.sampled_from(EXPRESSIONS), max_size=2),
        hook_form=st.sampled_from(["list", "sequence", "InputHooks", "dict", "applyRule", "none"]),
        fresh=st.booleans(),
    )
    def apply_rule(self, data, hook_labels, created, keep, extra_left, arcs, exprs, hook_form, fresh):
        def reentering(kind):
            def run(c):
                self.reenter(kind)
                return kind

            return run

        def unprintable(c):
            raise Unprintable

        def textless(c):
            raise Textless

        def expression(kind):
            if kind == "const":
                return tp.Expression3D("c", [0], lambda c: 7)
            if kind == "rightdart":
                return tp.Expr3DEbd0("r", lambda c: c.rightdart.id)
            if kind == "left":
                return tp.Expression3D("l", [1, 0], lambda c: [d.id for d in c.leftpattern])
            if kind == "gmap":
                return tp.Expression3D("g", [], lambda c: len(c.gmap))
            if kind in REENTRY:
                return tp.Expression3D(kind, [0, 1], reentering(kind))
            if kind == "unprintable":
                return tp.Expression3D("u", [0], unprintable)
            if kind == "textless":
                return tp.Expression3D("t", [0], textless)
            return tp.Expression3D("x", [0], lambda c: {}["missing"])

        def expressions():
            if fresh:
                return Fresh([lambda e=e: expression(e) for e in exprs])
            return [expression(e) for e in exprs]

        outcome = None
        try:
            r = tp.Rule3D("random")
            lefts = [r.make_leftnode("a", hook_labels, True)]
            if extra_left:
                lefts.append(r.make_leftnode("b", hook_labels))
            rights = []
            if keep:
                rights.append(r.make_rightnode("a", hook_labels))
            if extra_left == "kept":
                rights.append(r.make_rightnode("b", hook_labels))
            for k, labels in enumerate(created):
                rights.append(r.make_rightnode(f"n{k}", labels, expressions()))
            for dim, i, j in arcs:
                if lefts and i < len(lefts) and j < len(lefts):
                    r.linkLeftNodes(dim, r.leftnode(i), r.leftnode(j))
                if rights and i < len(rights) and j < len(rights):
                    r.linkRightNodes(dim, r.rightnode(i), r.rightnode(j))
            if data.draw(st.booleans()):
                r.compile()
        except ALLOWED:
            return  # a rule refused while built is not this test's concern
        live = [i for i in range(len(self.m)) if self.m.ids[i] != NULL]
        pick = st.sampled_from(live) if live else st.just(0)
        hook = data.draw(st.one_of(pick, pick, pick, st.integers(0, len(self.m) + 1)))
        second = data.draw(st.one_of(pick, st.integers(0, len(self.m) + 1)))
        # An expression's own exception reaches the caller as it is.
        expected = ALLOWED + (Unprintable, Textless)

        def run(fn, *args):
            return attempt(fn, *args, allowed=expected)

        hooks = [hook, second] if extra_left and data.draw(st.booleans()) else [hook]
        if hook_form == "list":
            outcome = run(self.g.apply, r, hooks)
        elif hook_form == "sequence":
            outcome = run(self.g.apply, r, Fresh([lambda h=h: h for h in hooks]))
        elif hook_form == "InputHooks":
            outcome = run(self.g.apply, r, tp.InputHooks(hooks))
        elif hook_form == "dict":
            outcome = run(self.g.apply, r, dict(zip("ab", hooks)))
        elif hook_form == "applyRule":
            outcome = run(tp.applyRule, self.modeler, self.g, r, tp.InputHooks(hooks))
        else:
            outcome = run(self.g.apply, r)
        kind, value = outcome
        assert kind == "ok" or isinstance(value, expected), outcome
        self.resync()

    # -- invariants ------------------------------------------------------
    @invariant()
    def hostile_code_met_no_fault(self):
        assert not self.faults, self.faults

    @invariant()
    def table_matches(self):
        n = len(self.m)
        assert len(self.g) == n and self.g.size() == n
        assert str(self.g) == f"GMap<{self.g.id} - size: {n}>"
        assert [h.id for h in self.g.toDarts()] == self.m.ids
        for i in range(n):
            assert self.g.exists(i) == (self.m.ids[i] != NULL)
            if self.m.ids[i] != NULL:
                assert self.g.ebd0(i) is self.dicts[i]
            else:
                expect_missing(attempt(self.g.ebd0, i))
            for d in range(4):
                link = self.m.links[i][d]
                kind, h = attempt(self.g.a, i, d)
                if link < n:
                    assert kind == "ok" and h.id == self.m.ids[link]
                else:
                    expect_missing((kind, h))
        assert self.g.exists(n) is False

    @invariant()
    def raws_match(self):
        n = len(self.m)
        for r, idx, copy in self.raws:
            if copy is not None:
                stored, links = copy
            elif idx < n:
                stored, links = self.m.ids[idx], self.m.links[idx]
            else:
                expect_missing(attempt(lambda: r.id))
                expect_missing(attempt(r.alpha, 0))
                continue
            assert r.id == stored and int(r) == (stored if stored < 2**31 else stored - 2**32)
            assert [r[d] for d in range(4)] == links
            assert r.alpha(9) == stored and r.isFree(9)
            assert r.exists() == (stored != NULL)
            assert repr(r) == f"Dart<{stored}>"

    @invariant()
    def handles_match(self):
        n = len(self.m)
        for h, hid in self.handles:
            assert h.id == hid and hash(h) == hid
            live = hid < n and self.m.ids[hid] != NULL
            assert bool(h) == live and h.exists() == live
            kind, free = attempt(h.isFree, 0)
            if hid >= n:
                expect_missing((kind, free))
            else:
                assert kind == "ok" and free == (self.m.links[hid][0] == hid)


def test_random_operation_sequences(request):
    stress = request.config.getoption("--stress")
    config = settings(
        max_examples=400 if stress else 40,
        stateful_step_count=80 if stress else 25,
        derandomize=not stress,
        deadline=None,
        database=None,
        suppress_health_check=list(HealthCheck),
    )
    run_state_machine_as_test(DartTable, settings=config)
