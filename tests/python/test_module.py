import glob
import os
import shutil
import subprocess
import sys

import pytest

import talvikpy_bin as tp

CLASS_ORDER = [
    "Orbit", "Islet", "InputHooks", "RawDart3D", "Dart3D", "GMapDart3DIterator", "GMap3D",
    "Modeler3D", "Context3D", "RuleNodeMultiplicity", "RuleNodeLeft3D", "RuleNodeRight3D",
    "RuleResult", "Ebd", "Expression3D", "Rule3D", "RowPattern3D", "AllExpressions3D",
    "GeometryCommon",
]


def test_attributes():
    assert tp.__doc__ == "Python bindings for Talvik library."
    assert tp.__version__ == "0.6.0a"
    assert tp.__author__ == "Talvik developers"


def test_modeler_class_doc():
    assert tp.Modeler3D.__doc__ == (
        "The main class for creating and manipulating 3D models using the Talvik library")


def test_class_without_constructor():
    with pytest.raises(TypeError, match=r"GMap3D: No constructor defined!$"):
        tp.GMap3D()


def test_library_error_reaches_python_as_unknown_exception(gmap):
    gmap.make_darts(1)
    with pytest.raises(RuntimeError, match=r"^Caught an unknown exception!$"):
        gmap.linkAlpha(0, 0, 5)


# The interpreters the module is built for; older and newer ones lack symbols
# that the loader resolves before the module's entry can run at all.
SUPPORTED = {"3.11", "3.12", "3.14"}


def _other_interpreters():
    here = f"{sys.version_info.major}.{sys.version_info.minor}"
    found = {}
    candidates = [shutil.which(f"python{v}") for v in sorted(SUPPORTED)]
    candidates += glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3"))
    for exe in filter(None, candidates):
        try:
            version = subprocess.run(
                [exe, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                capture_output=True, text=True, timeout=30).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            continue
        if version in SUPPORTED and version != here and version not in found:
            found[version] = exe
    return sorted(found.items())


@pytest.mark.parametrize("version,exe", _other_interpreters() or [pytest.param(
    None, None, marks=pytest.mark.skip(reason="no other Python interpreter on this machine"))])
def test_version_guard_refuses_other_interpreters(tmp_path, version, exe):
    # Copied under an untagged name, the module is found by any interpreter,
    # and its entry must refuse every version but the one it was built for.
    shutil.copy(tp.__file__, tmp_path / "talvikpy_bin.so")
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    env.pop("TALVIK_MODULE_DIR", None)
    proc = subprocess.run(
        [exe, "-c", "import sys, talvikpy_bin; print(sys.version)"],
        capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
    assert proc.returncode != 0
    built = f"{sys.version_info.major}.{sys.version_info.minor}"
    if sys.version_info[:2] >= (3, 13) and tuple(map(int, version.split("."))) < sys.version_info[:2]:
        # From 3.13 on the binding library calls C API functions (PyThreadState_GetUnchecked)
        # that older interpreters lack, so their loader refuses the module before its entry runs.
        assert "ImportError" in proc.stderr and "undefined symbol" in proc.stderr
        return
    assert (f"ImportError: Python version mismatch: module was compiled for Python {built}, "
            f"but the interpreter version is incompatible: {version}") in proc.stderr


def test_version_guard_accepts_its_own_interpreter(tmp_path):
    shutil.copy(tp.__file__, tmp_path / "talvikpy_bin.so")
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    env.pop("TALVIK_MODULE_DIR", None)
    proc = subprocess.run([sys.executable, "-c", "import talvikpy_bin; print(talvikpy_bin.__version__)"],
                          capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "0.6.0a"


def _module_classes():
    return sorted((name, cls) for name, cls in vars(tp).items() if isinstance(cls, type))


@pytest.mark.parametrize("name,cls", _module_classes())
def test_never_constructed_instances_are_refused_by_every_member(name, cls):
    # Cls.__new__(Cls) skips every constructor; no member may read the
    # unconstructed value behind such an object.
    blank = cls.__new__(cls)
    members = [m for m in vars(cls) if m not in ("__init__", "__new__", "__doc__", "__module__",
                                                  "__dict__", "__weakref__", "__hash__")]
    for member in members:
        attr = getattr(cls, member)
        calls = ([lambda: attr.fget(blank)] if isinstance(attr, property) else
                 [lambda: attr(blank), lambda: attr(blank, 0), lambda: attr(blank, 0, 0)])
        for call in calls:
            try:
                call()
            except TypeError:
                pass
            else:
                pytest.fail(f"{name}.{member} accepted a never-constructed instance")
