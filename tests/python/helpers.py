"""Small builders shared by the test files."""
import gc
import os
import subprocess
import sys
import textwrap

import talvikpy_bin as tp

# What Python sees of a library error: the binding library's generic message.
UNKNOWN = "Caught an unknown exception!"


def square(gmap):
    """Four darts: 0-1 and 2-3 by alpha0, 1-2 and 3-0 by alpha1."""
    gmap.resize(4)
    for dim, a, b in [(0, 0, 1), (0, 2, 3), (1, 1, 2), (1, 3, 0)]:
        gmap.linkAlpha(dim, a, b)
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


class Unprintable(Exception):
    """An exception whose text cannot be made: each attempt raises another one."""

    def __str__(self):
        raise Unprintable()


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
