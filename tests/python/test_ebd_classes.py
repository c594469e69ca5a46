"""The 16 embedding descriptor classes.

Descriptors live only inside a modeler and nothing hands one out, so no instance
of these classes exists: what Python can observe is the class objects, their
registration, their members and the signatures of those members.
"""
import re

import pytest

import talvikpy_bin as tp

# Registration order, with the dimensions of each class.
EBD_CLASSES = [
    ("EbdDart", []),
    ("Ebd0", [0]),
    ("Ebd1", [1]),
    ("Ebd2", [2]),
    ("Ebd3", [3]),
    ("Ebd01", [0, 1]),
    ("Ebd02", [0, 2]),
    ("Ebd03", [0, 3]),
    ("Ebd12", [1, 2]),
    ("Ebd13", [1, 3]),
    ("Ebd23", [2, 3]),
    ("Ebd012", [0, 1, 2]),
    ("Ebd013", [0, 1, 3]),
    ("Ebd023", [0, 2, 3]),
    ("Ebd123", [1, 2, 3]),
    ("Ebd0123", [0, 1, 2, 3]),
]
NAMES = [name for name, _ in EBD_CLASSES]

# What pybind11 itself puts into the dictionary of every class it creates.
PYBIND11_CLASS_ENTRIES = {"__init__", "__doc__", "__module__", "_pybind11_conduit_v1_"}

# Member, then the return type its signature names.
MEMBERS = [
    ("name", "str"),
    ("orbit", "talvikpy_bin.Orbit"),
    ("defValue", "dict"),
    ("__repr__", "str"),
    ("__str__", "str"),
]


def getter(cls, member):
    attr = vars(cls)[member]
    return attr.fget if isinstance(attr, property) else attr


def test_classes_registered_in_order_after_the_declared_classes():
    names = list(vars(tp))
    positions = [names.index(n) for n in NAMES]
    assert positions == list(range(positions[0], positions[0] + 16))
    assert positions[0] > names.index("GeometryCommon")


@pytest.mark.parametrize("name", NAMES)
def test_class_object(name):
    cls = getattr(tp, name)
    assert isinstance(cls, type)
    assert cls.__name__ == name
    assert cls.__module__ == "talvikpy_bin"
    assert cls.__doc__ is None
    assert len(cls.__mro__) == 3 and cls.__mro__[-1] is object
    # No module class derives from a descriptor class.
    assert all(not issubclass(getattr(tp, other), cls) for other in NAMES if other != name)


@pytest.mark.parametrize("name", NAMES)
def test_cannot_be_constructed(name):
    cls = getattr(tp, name)
    with pytest.raises(TypeError, match="^" + re.escape(f"talvikpy_bin.{name}: No constructor defined!") + "$"):
        cls()


@pytest.mark.parametrize("name", NAMES)
def test_exactly_the_members_in_registration_order(name):
    cls = getattr(tp, name)
    own = [k for k in vars(cls) if k not in PYBIND11_CLASS_ENTRIES]
    assert own == [member for member, _ in MEMBERS]
    for prop in ("name", "orbit", "defValue"):
        attr = vars(cls)[prop]
        assert isinstance(attr, property)
        assert attr.fset is None and attr.fdel is None
    assert callable(cls.__repr__) and callable(cls.__str__)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("member,returns", MEMBERS)
def test_member_takes_only_an_instance_of_its_own_class(name, member, returns):
    # The dispatcher's message lists the one signature: self of this class, no other
    # argument, and the declared result type.
    fn = getter(getattr(tp, name), member)
    other = "Ebd0" if name != "Ebd0" else "Ebd1"
    for wrong in (5, None, "x", getattr(tp, other)):
        with pytest.raises(TypeError) as err:
            fn(wrong)
        text = str(err.value)
        assert "incompatible function arguments" in text
        assert re.search(r"1\. \((?:arg0|self): talvikpy_bin\.%s\) -> %s\n" % (name, re.escape(returns)), text)
        assert "\n    2. " not in text


@pytest.mark.parametrize("name", ["EbdDart", "Ebd013", "Ebd0123"])
@pytest.mark.parametrize("member", [m for m, _ in MEMBERS])
def test_allocated_but_unconstructed_instance_is_refused(name, member):
    # `__new__` allocates without constructing: reading it would read raw memory.
    cls = getattr(tp, name)
    blank = cls.__new__(cls)
    with pytest.raises(TypeError, match=re.escape(f"talvikpy_bin.{name}: No constructor defined!")):
        getter(cls, member)(blank)
    del blank


def test_no_modeling_call_hands_out_a_descriptor(modeler, gmap):
    # The modeler holds its 16 descriptors, yet what it and its G-maps give back
    # are never descriptor objects.
    classes = tuple(getattr(tp, n) for n in NAMES)
    gmap.make_darts(2)
    results = [modeler.sizeEbds(), modeler.name, modeler.module, repr(modeler), gmap, list(gmap)]
    results += [gmap.ebd(0), gmap.ebd0123(1)] if hasattr(gmap, "ebd0123") else []
    assert not any(isinstance(r, classes) for r in results)
    assert modeler.sizeEbds() == 16
