"""Small builders shared by the test files."""
import gc
import os
import subprocess
import sys
import textwrap

import talvikpy_bin as tp

# What Python sees of a library error: the binding library's generic message.
UNKNOWN = "Caught an unknown exception!"

# The id that names no dart.
NULL = 4294967295


def square(gmap, squares=1):
    """Squares of four darts each: 0-1 and 2-3 by alpha0, 1-2 and 3-0 by alpha1; the next ones alike
    on 4..7, 8..11 and so on."""
    gmap.resize(4 * squares)
    link = gmap.linkAlpha  # looked up once: the large-input tests make millions of squares
    for k in range(0, 4 * squares, 4):
        link(0, k, k + 1)
        link(0, k + 2, k + 3)
        link(1, k + 1, k + 2)
        link(1, k + 3, k)
    return gmap


def lost_handle():
    """A handle on dart 0 of a square whose modeler has been destroyed."""
    m = tp.Modeler3D()
    h = square(m.make_gmap())[0]
    del m
    gc.collect()
    return h


def sew_rule(exprs=(), left_extra=False, orbit=()):
    """Hook a (kept) gets a new dart b sewn to it along alpha2; with an orbit, every dart of the
    hook's orbit does, one row each."""
    r = tp.Rule3D("sew")
    if left_extra:
        r.make_leftnode("other", [])
    r.make_leftnode("a", list(orbit), True)
    ra = r.make_rightnode("a", list(orbit))
    rb = r.make_rightnode("b", list(orbit), list(exprs))
    r.linkRightNodes(2, ra, rb)
    r.compile()
    return r


# Generous: only a hang or a deadlock comes near it.
HANG = 60


def run_script(code, timeout=HANG, preexec_fn=None):
    """Runs code in a fresh interpreter that imports the module from where the tests do."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=timeout, preexec_fn=preexec_fn)


def asan_loaded():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


class CollidingKey:
    """A dictionary key with the hash of `name`, equal to nothing, that runs `act`
    each time a look-up compares it."""

    def __init__(self, name, act):
        self.name, self.act = name, act

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.act()
        return False


class ReleaseHook:
    """A value that runs `run` when it is released."""

    def __init__(self, run):
        self.run = run

    def __del__(self):
        self.run()


# Ways to drop darts, with the dictionaries only they hold, from a G-map: name, drop, darts kept.
DROPS = [
    ("clear", lambda g: g.clear(), 0),
    ("resize-0", lambda g: g.resize(0), 0),
    ("resize-1", lambda g: g.resize(1), 1),
]


class Unprintable(Exception):
    """An exception whose text cannot be made: each attempt raises another one."""

    def __str__(self):
        raise Unprintable()


class Textless(Exception):
    """An exception whose text cannot be made once: the attempt raises one that prints."""

    def __str__(self):
        raise ValueError("no text")


class Fresh:
    """A sequence (not a list) that makes a new item on every access."""

    def __init__(self, makers):
        self.makers = list(makers)

    def __len__(self):
        return len(self.makers)

    def __getitem__(self, i):
        if i >= len(self.makers):
            raise IndexError(i)
        return self.makers[i]()
