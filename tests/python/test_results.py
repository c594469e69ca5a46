import pytest

import talvikpy_bin as tp

NONE = 4294967295
TOO_LARGE = "cannot create std::vector larger than max_size()"


@pytest.mark.parametrize("rows, cols", [(2, 3), (0, 5), (1, 1), (4, 0)])
def test_rule_result_table(rows, cols):
    r = tp.RuleResult(rows, cols)
    assert (r.sizeRow(), r.sizeCol()) == (rows, cols)
    assert str(r) == repr(r) == f"RuleResult<cols={cols};rows={rows}>"
    assert all(r(i, j) == NONE for i in range(rows) for j in range(cols))


@pytest.mark.parametrize("row, col", [(2, 0), (0, 3), (2**64 - 1, 2**64 - 1)])
def test_rule_result_cells_outside_the_table_raise_index_error(row, col):
    with pytest.raises(IndexError, match="Index out of range"):
        tp.RuleResult(2, 3)(row, col)


@pytest.mark.parametrize(
    "rows, cols",
    [(2**31, 2**31), (2**32, 2**32), (2**61, 1), (1, 2**61), (2**64 - 1, 2), (3, 2**63)],
)
def test_rule_result_too_many_cells(rows, cols):
    with pytest.raises(ValueError, match=TOO_LARGE):
        tp.RuleResult(rows, cols)


@pytest.mark.parametrize("args", [(-1, 2), (2, -1), (1.0, 2), (2**64, 1)])
def test_rule_result_bad_counts(args):
    with pytest.raises(TypeError):
        tp.RuleResult(*args)


def test_row_pattern_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        tp.RowPattern3D()
    for name in ("rowid", "opp", "getID", "leftdartID", "rightdartID", "leftsize", "rightsize"):
        assert callable(getattr(tp.RowPattern3D, name))


def test_all_expressions_is_sixteen_empty_slots():
    e = tp.AllExpressions3D()
    assert len(e) == 16
    assert [e[i] for i in range(16)] == [None] * 16
    with pytest.raises(RuntimeError, match="Caught an unknown exception!"):
        e[16]
    with pytest.raises(RuntimeError, match="Caught an unknown exception!"):
        e[2**64 - 1]
    with pytest.raises(TypeError):
        e[-1]
