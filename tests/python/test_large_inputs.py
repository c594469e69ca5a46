"""Large G-maps, and counts too large for a table.

The ten-million-dart test runs only with --stress. The refused counts run
always: they must fail before anything is allocated, with ValueError beyond the
id range and MemoryError beyond the machine's memory, and leave the G-map as it was.
"""

import pytest

import talvikpy_bin as tp
from helpers import square

MAX_DARTS = 2**32 - 1


def state(g):
    return len(g), [(g.a(d, 0).id, g.a(d, 1).id) for d in range(len(g))], [g.ebd0(d) for d in range(len(g))]


# Counts that no dart table can hold (ids are 32-bit): refused before any allocation.
BEYOND_TABLE = [
    pytest.param(lambda g: g.resize(2**32), id="resize-2^32"),
    pytest.param(lambda g: g.resize(2**64 - 1), id="resize-2^64-1"),
    pytest.param(lambda g: g.reserve(2**40), id="reserve-2^40"),
    pytest.param(lambda g: g.reserve(2**64 - 1), id="reserve-2^64-1"),
    pytest.param(lambda g: g.make_darts(2**32), id="make_darts-2^32"),
    pytest.param(lambda g: g.make_darts(MAX_DARTS), id="make_darts-past-the-last-id"),
    pytest.param(lambda g: g.make_darts(2**64 - 1), id="make_darts-2^64-1"),
]


@pytest.mark.parametrize("call", BEYOND_TABLE)
def test_counts_beyond_a_table_raise_value_error_and_change_nothing(gmap, call):
    square(gmap, 2)
    gmap.ebd0(0)["k"] = 1
    before = state(gmap)
    with pytest.raises(ValueError):
        call(gmap)
    assert state(gmap) == before
    # Still usable.
    new = gmap.make_darts(2)
    gmap.linkAlpha(2, new[0].id, new[1].id)
    assert len(gmap) == 10 and gmap.a(8, 2) == 9 and gmap.ebd0(0) == {"k": 1}


# Counts a table could hold but this machine cannot: refused before any allocation.
NO_MEMORY = [
    pytest.param(lambda g: g.resize(2**31), id="resize-2^31"),
    pytest.param(lambda g: g.resize(MAX_DARTS), id="resize-max"),
    pytest.param(lambda g: g.reserve(MAX_DARTS), id="reserve-max"),
    pytest.param(lambda g: g.make_darts(2**31), id="make_darts-2^31"),
]


@pytest.mark.parametrize("call", NO_MEMORY)
def test_counts_beyond_memory_raise_and_leave_the_gmap_usable(gmap, call):
    square(gmap, 2)
    before = state(gmap)
    with pytest.raises(MemoryError):
        call(gmap)
    assert state(gmap) == before
    gmap.make_darts(1)
    assert len(gmap) == 9 and gmap.orbit(0, [0, 1]) == {0, 1, 2, 3}


@pytest.mark.parametrize(
    "rows, cols",
    [(2**31, 2**31), (2**32, 2**32), (2**64 - 1, 2), (2**61, 1), (1, 2**64 - 1)],
)
def test_rule_result_beyond_any_list_raises_value_error(rows, cols):
    with pytest.raises(ValueError, match="cannot create std::vector larger than max_size()"):
        tp.RuleResult(rows, cols)


def test_rule_result_beyond_memory_raises_memory_error():
    with pytest.raises(MemoryError):
        tp.RuleResult(2**30, 2**30)  # 4 TiB of cells
    assert tp.RuleResult(2, 3)(1, 2) == 2**32 - 1


@pytest.mark.stress
def test_ten_million_darts_built_walked_labelled_and_extracted():
    g = tp.Modeler3D().make_gmap()
    squares = 2_500_000
    n = 4 * squares
    square(g, squares)
    assert len(g) == n
    # Walks.
    assert g.orbit(n - 4, [0, 1]) == {n - 4, n - 3, n - 2, n - 1}
    everything = g.orbit(0, [-42])
    assert len(everything) == n
    del everything
    assert sum(1 for _ in iter(g)) == n
    # Labellings.
    faces = tp.islet([0, 1], g)
    assert len(faces) == n and faces[n - 1] == n - 4 and faces[5] == 4
    del faces
    vertices = tp.Islet([1, 2, 3])(g)
    assert vertices[2] == 1 and vertices[3] == 0
    del vertices
    # Extractions.
    faces2d = g.extractFaces2D()
    assert len(faces2d) == squares and faces2d[-1] and set(faces2d[-1]) <= {n - 4, n - 3, n - 2, n - 1}
    del faces2d
    labels, compact = g.extractGeometryCompacted3D()
    assert len(compact) == squares and all(f for f in compact[:10])
    assert all(0 <= i < len(labels) for i in compact[-1])
    del labels, compact
    # Embeddings of the shared default record stay one object per slot.
    g.ebd0(0)["x"] = 1
    assert g.ebd0(n - 1) == {"x": 1}
    g.clear()
    assert len(g) == 0
