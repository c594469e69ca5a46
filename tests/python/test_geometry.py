"""GeometryCommon: checks, sharing and text form of the NumPy geometry record."""
import re
import sys

import numpy as np
import pytest

import talvikpy_bin as tp

DEFAULT_TEXT = "GeometryCommon(vertex_count=0, simd_aligned_16=false, simd_aligned_32=false)"
KEYS = ["positions", "normals", "texcoords", "colors", "orient"]
WIDTHS = {"positions": 3, "normals": 3, "texcoords": 2, "colors": 4}

MSG_POSITIONS = "Positions array must be of shape (n, 3) and dtype float32"
MSG_NORMALS = "Normals array must be of shape (n, 3) and dtype float32"
MSG_TEXCOORDS = "Texcoords array must be of shape (n, 2) and dtype float32"
MSG_COLORS = "Colors array must be of shape (n, 4) and dtype float32"
MSG_ORIENT = "Orient array must be of shape (n,) and dtype bool"
MSG_COUNT = "All geometry arrays must share the same vertex count n"
MSG_WRITABLE = "All geometry arrays must be writable for bidirectional C++/Python updates"


def arrays(n=5, **overrides):
    ebds = {k: np.zeros((n, w), dtype=np.float32) for k, w in WIDTHS.items()}
    ebds["orient"] = np.zeros(n, dtype=bool)
    ebds.update(overrides)
    return ebds


def text(n, a16, a32):
    return f"GeometryCommon(vertex_count={n}, simd_aligned_16={str(a16).lower()}, simd_aligned_32={str(a32).lower()})"


def exact(msg):
    return "^" + re.escape(msg) + "$"


def test_class_and_member_docs():
    G = tp.GeometryCommon
    assert G.__doc__ == (
        "A class representing common geometry data for a GMap3D - contains user-defined embeddings "
        "for position, normal, color, texture coordinates, and orientation")
    init = G.__init__.__doc__
    docs = [
        "creates an empty GeometryCommon object",
        "creates a copy of a GeometryCommon object",
        "creates a GeometryCommon object from a dictionary of embeddings: { 'position': [[x1,y1,z1], "
        "[x2,y2,z2]], 'normal': [[nx1,ny1,nz1], [nx2,ny2,nz2]], 'color': [[r1,g1,b1, a1], [r2,g2,b2, a2]], "
        "'texcoord': [[u1, v1], [u2, v2]], 'orient': [orient1, orient2] }",
    ]
    sigs = ["(self: talvikpy_bin.GeometryCommon) -> None",
            "(self: talvikpy_bin.GeometryCommon, geometry: talvikpy_bin.GeometryCommon) -> None",
            "(self: talvikpy_bin.GeometryCommon, ebds: dict) -> None"]
    # The three overloads, in the order they are tried, each with its doc.
    offsets = [init.index(f"{i}. __init__{sig}\n\n{doc}") for i, (sig, doc) in enumerate(zip(sigs, docs), 1)]
    assert offsets == sorted(offsets)
    for name in ("__str__", "__repr__"):
        assert getattr(G, name).__doc__.endswith("returns a string representation of the GeometryCommon\n")
    own = [k for k in vars(G) if k not in {"__doc__", "__module__", "_pybind11_conduit_v1_"}]
    assert own == ["__init__", "__str__", "__repr__"]


def test_default_record():
    g = tp.GeometryCommon()
    assert str(g) == DEFAULT_TEXT
    assert repr(g) == DEFAULT_TEXT
    assert str(tp.GeometryCommon(g)) == DEFAULT_TEXT


def test_arrays_are_shared_not_copied():
    ebds = arrays(5)
    before = {k: sys.getrefcount(v) for k, v in ebds.items()}
    g = tp.GeometryCommon(ebds)
    assert str(g).startswith("GeometryCommon(vertex_count=5,")
    # The record holds one reference to each of the caller's very arrays...
    assert {k: sys.getrefcount(v) - 1 for k, v in ebds.items()} == before
    copy = tp.GeometryCommon(g)
    # ...and its copy one more, still to the same arrays.
    assert {k: sys.getrefcount(v) - 2 for k, v in ebds.items()} == before
    assert str(copy) == str(g)
    del g, copy
    assert {k: sys.getrefcount(v) for k, v in ebds.items()} == before


@pytest.mark.parametrize("key,convertible", [
    ("positions", lambda a: np.asfortranarray(a)),
    ("normals", lambda a: a.astype(">f4")),
    ("colors", lambda a: a.astype(np.float16)),
    ("orient", lambda a: list(a)),
])
def test_values_of_another_layout_or_type_become_new_arrays(key, convertible):
    # Fortran order, foreign byte order or a safely castable type are converted,
    # leaving the caller's object untouched and unreferenced.
    ebds = arrays(4)
    if key == "positions":
        ebds[key] = np.zeros((3, 4), dtype=np.float32).T  # (4, 3), not C-ordered
    else:
        ebds[key] = convertible(ebds[key])
    before = sys.getrefcount(ebds[key])
    g = tp.GeometryCommon(ebds)
    assert str(g).startswith("GeometryCommon(vertex_count=4,")
    after = sys.getrefcount(ebds[key])  # outside the assert, whose rewriting holds a reference
    assert after == before


def test_lists_are_converted():
    ebds = {
        "positions": [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]],
        "normals": [[0.0, 0.0, 1.0], [0.0, 1.0, 0.0]],
        "texcoords": [[0.0, 1.0], [1.0, 0.0]],
        "colors": [[1.0, 0.0, 0.0, 1.0], [0.0, 1.0, 0.0, 1.0]],
        "orient": [True, False],
    }
    assert str(tp.GeometryCommon(ebds)).startswith("GeometryCommon(vertex_count=2,")


def test_dict_subclass_is_accepted():
    class Ebds(dict):
        pass

    assert str(tp.GeometryCommon(Ebds(arrays(3)))).startswith("GeometryCommon(vertex_count=3,")


@pytest.mark.parametrize("ebds,missing", [
    # The keys of the doc string's example are not the keys read.
    ({"position": [[0, 0, 0]], "normal": [[0, 0, 1]], "color": [[0, 0, 0, 1]], "texcoord": [[0, 0]],
      "orient": [True]}, "colors"),
    ({k: v for k, v in arrays().items() if k not in ("positions", "orient")}, "orient"),
] + [({k: v for k, v in arrays().items() if k != key}, key) for key in KEYS])
def test_first_missing_key_in_lookup_order(ebds, missing):
    with pytest.raises(KeyError) as err:
        tp.GeometryCommon(ebds)
    assert err.value.args == (missing,)


@pytest.mark.parametrize("overrides,message", [
    # Several faults at once: the first check in order wins.
    ({"positions": np.zeros((5, 2), np.float32), "colors": np.zeros((5, 3), np.float32)}, MSG_POSITIONS),
    ({"positions": np.zeros((5, 3, 1), np.float32), "orient": np.zeros((5, 1), bool)}, MSG_POSITIONS),
    ({"positions": np.zeros(15, np.float32)}, MSG_POSITIONS),
    ({"normals": np.zeros((5, 2), np.float32), "texcoords": np.zeros((5, 3), np.float32)}, MSG_NORMALS),
    ({"texcoords": np.zeros((5, 3), np.float32), "colors": np.zeros((4, 4), np.float32)}, MSG_TEXCOORDS),
    ({"colors": np.zeros((5, 3), np.float32), "orient": np.zeros((5, 1), bool)}, MSG_COLORS),
    ({"orient": np.zeros((5, 1), bool)}, MSG_ORIENT),
    ({"orient": np.zeros((), bool)}, MSG_ORIENT),
    ({"normals": np.zeros((4, 3), np.float32)}, MSG_COUNT),
    ({"orient": np.zeros(6, bool)}, MSG_COUNT),
    ({"normals": np.zeros((4, 3), np.float32).copy(), "colors": np.zeros((5, 5), np.float32)}, MSG_COLORS),
])
def test_checks_in_order(overrides, message):
    ebds = arrays(5, **overrides)
    before = {k: sys.getrefcount(v) for k, v in ebds.items()}
    with pytest.raises(RuntimeError, match=exact(message)):
        tp.GeometryCommon(ebds)
    # The failed call released every array it had taken.
    after = {k: sys.getrefcount(v) for k, v in ebds.items()}
    assert after == before


@pytest.mark.parametrize("key", KEYS)
def test_read_only_array_is_refused_but_its_values_as_a_list_are_accepted(key):
    ebds = arrays(5)
    before = sys.getrefcount(ebds[key])
    ebds[key].flags.writeable = False
    with pytest.raises(RuntimeError, match=exact(MSG_WRITABLE)):
        tp.GeometryCommon(ebds)
    # Nothing was kept from the failed call.
    after = sys.getrefcount(ebds[key])  # outside the assert, whose rewriting holds a reference
    assert after == before
    ebds[key] = ebds[key].tolist()
    assert str(tp.GeometryCommon(ebds)).startswith("GeometryCommon(vertex_count=5,")


def test_shape_checks_come_before_the_writability_check():
    ebds = arrays(5, colors=np.zeros((5, 3), np.float32))
    ebds["normals"].flags.writeable = False
    with pytest.raises(RuntimeError, match=exact(MSG_COLORS)):
        tp.GeometryCommon(ebds)


@pytest.mark.parametrize("value,error", [
    (np.zeros((5, 3), np.float64), TypeError),  # float64 reaches float32 only by a forced cast
    ("not numbers", ValueError),
])
def test_numpy_conversion_errors_propagate(value, error):
    with pytest.raises(error):
        tp.GeometryCommon(arrays(5, positions=value))


def test_orient_of_integers_is_not_cast_to_bool():
    with pytest.raises(TypeError):
        tp.GeometryCommon(arrays(5, orient=np.zeros(5, np.int64)))


def floats_at(shape, align, offset_bytes):
    """A writable C-ordered float32 array whose data starts offset_bytes past a multiple of align."""
    nbytes = 4 * int(np.prod(shape))
    buf = np.zeros(nbytes + 64, dtype=np.uint8)
    start = (-buf.ctypes.data) % align + offset_bytes
    view = buf[start:start + nbytes].view(np.float32).reshape(shape)
    assert view.ctypes.data % align == offset_bytes and view.flags.c_contiguous
    return view


@pytest.mark.parametrize("misaligned,offset,a16,a32", [
    (None, 0, True, True),
    ("positions", 16, True, False),
    ("colors", 16, True, False),
    ("texcoords", 8, False, False),
    ("normals", 4, False, False),
    # Not even aligned for float32: still shared as given, and only flagged.
    ("colors", 2, False, False),
])
def test_alignment_flags(misaligned, offset, a16, a32):
    ebds = {k: floats_at((3, w), 32, offset if k == misaligned else 0) for k, w in WIDTHS.items()}
    # The orient array takes no part in the flags.
    ebds["orient"] = np.zeros(4, bool)[1:]
    before = {k: sys.getrefcount(v) for k, v in ebds.items()}
    g = tp.GeometryCommon(ebds)
    assert str(g) == text(3, a16, a32)
    assert str(tp.GeometryCommon(g)) == str(g)
    after = {k: sys.getrefcount(v) - 1 for k, v in ebds.items()}
    assert after == before


@pytest.mark.parametrize("arg", [5, None, [1, 2], "positions", tp.Modeler3D])
def test_other_single_arguments_match_no_overload(arg):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        tp.GeometryCommon(arg)


def test_allocated_but_unconstructed_record_is_refused():
    # `__new__` allocates without constructing; neither printing nor copying it may
    # read that memory.
    blank = tp.GeometryCommon.__new__(tp.GeometryCommon)
    for use in (str, repr, tp.GeometryCommon):
        with pytest.raises(TypeError, match="GeometryCommon: No constructor defined!"):
            use(blank)
