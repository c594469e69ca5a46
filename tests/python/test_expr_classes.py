import gc

import pytest

import talvikpy_bin as tp

# Class, dimensions and embedding slot, in registration order.
CLASSES = [
    ("Expr3DEbdDart", [], 0),
    ("Expr3DEbd0", [0], 1),
    ("Expr3DEbd1", [1], 2),
    ("Expr3DEbd2", [2], 4),
    ("Expr3DEbd3", [3], 8),
    ("Expr3DEbd01", [0, 1], 3),
    ("Expr3DEbd02", [0, 2], 5),
    ("Expr3DEbd03", [0, 3], 9),
    ("Expr3DEbd12", [1, 2], 6),
    ("Expr3DEbd13", [1, 3], 10),
    ("Expr3DEbd23", [2, 3], 12),
    ("Expr3DEbd012", [0, 1, 2], 7),
    ("Expr3DEbd013", [0, 1, 3], 11),
    ("Expr3DEbd023", [0, 2, 3], 13),
    ("Expr3DEbd123", [1, 2, 3], 14),
    ("Expr3DEbd0123", [0, 1, 2, 3], 15),
]

SLOT_PROPERTIES = [
    "ebd", "ebd0", "ebd1", "ebd01", "ebd2", "ebd02", "ebd12", "ebd012",
    "ebd3", "ebd03", "ebd13", "ebd013", "ebd23", "ebd023", "ebd123", "ebd0123",
]

by_class = pytest.mark.parametrize("name, dims, slot", CLASSES, ids=[c[0] for c in CLASSES])


@by_class
def test_class_shape(name, dims, slot):
    cls = getattr(tp, name)
    assert cls.__name__ == name
    assert cls.__bases__ == (tp.Expression3D,)
    assert cls.__doc__ == "expression for a specific orbit."
    assert cls.__init__.__doc__.strip().endswith("creates an expression with an ebdname and a function")
    assert cls.name.__doc__ == "returns the ebdname of the expression (read-only)"
    assert cls.orbit.__doc__ == "returns the orbit of the expression (read-only)"
    assert cls.fct.__doc__ == "returns the function of the expression (read-only)"
    for method in ("__repr__", "__str__"):
        assert getattr(cls, method).__doc__ == f"{method}(self: talvikpy_bin.{name}) -> str\n"


@by_class
def test_instance_fields_and_text(name, dims, slot):
    def f(c):
        return 0

    e = getattr(tp, name)("val", f)
    assert isinstance(e, tp.Expression3D)
    assert e.name == "val"
    assert e.orbit == tp.Orbit(dims)
    assert len(e.orbit) == len(dims)
    assert e.orbit is not e.orbit
    assert e.fct is f
    text = "Expression3D: name=val, orbit=<" + "".join(f"{d} " for d in dims) + ">"
    assert repr(e) == str(e) == text


@pytest.mark.parametrize(
    "name, text",
    [("Expr3DEbdDart", "Expression3D: name=id, orbit=<>"), ("Expr3DEbd013", "Expression3D: name=id, orbit=<0 1 3 >")],
)
def test_text_examples(name, text):
    assert repr(getattr(tp, name)("id", print)) == text


def test_keyword_construction_and_fct_identity():
    def f(c):
        return 1

    e = tp.Expr3DEbd12(name="n", fct=f)
    assert (e.name, e.orbit, e.fct) == ("n", tp.Orbit([1, 2]), f)


@pytest.mark.parametrize(
    "args",
    [("x", None), ("x", 3), ("x", [0], print), (None, print), ("x",), ()],
)
def test_bad_construction(args):
    with pytest.raises(TypeError):
        tp.Expr3DEbd0(*args)


def test_callable_kinds_are_accepted():
    class Callable:
        def __call__(self, c):
            return 0

        def method(self, c):
            return 0

        @staticmethod
        def static(c):
            return 0

    obj = Callable()
    for fct in (obj, obj.method, Callable.static, Callable, len, lambda c: 0):
        assert tp.Expr3DEbd0("x", fct).fct is fct


def test_instance_holds_its_callable():
    e = tp.Expr3DEbd3("x", (lambda: lambda c: 0)())
    gc.collect()
    assert callable(e.fct)


def test_fields_are_read_only():
    e = tp.Expr3DEbd0("x", print)
    for field in ("name", "orbit", "fct"):
        with pytest.raises(AttributeError):
            setattr(e, field, None)


def test_undecodable_name_is_stored_unchanged():
    e = tp.Expr3DEbd0(b"\xff", print)
    for read in (lambda: e.name, lambda: repr(e), lambda: str(e)):
        with pytest.raises(UnicodeDecodeError):
            read()
    assert e.fct is print


def test_python_subclass():
    class Mine(tp.Expr3DEbd01):
        pass

    e = Mine("m", print)
    assert isinstance(e, tp.Expression3D)
    assert e.orbit == tp.Orbit([0, 1])


# ---------------------------------------------------------------- slots through a rule application


def test_each_class_fills_its_own_slot(gmap):
    rule = tp.Rule3D("all slots")
    exprs = [getattr(tp, name)(name, lambda c, s=slot: s) for name, _, slot in CLASSES]
    rule.make_rightnode("n", [], exprs)
    rule.compile()
    gmap.apply(rule)
    dart = gmap[0]
    for name, _, slot in CLASSES:
        assert getattr(dart, SLOT_PROPERTIES[slot]) == {name: slot}


def test_class_and_base_expression_share_a_slot(gmap):
    rule = tp.Rule3D("mixed")
    rule.make_rightnode("n", [], [tp.Expr3DEbd3("a", lambda c: 1), tp.Expression3D("b", [3], lambda c: 2)])
    rule.compile()
    gmap.apply(rule)
    assert gmap[0].ebd3 == {"a": 1, "b": 2}
    assert all(getattr(gmap[0], p) == {} for p in SLOT_PROPERTIES if p != "ebd3")
