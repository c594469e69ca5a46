"""The main example runs as a user would start it and writes the geometry it promises."""

import importlib.util
import itertools
import os
import pathlib
import subprocess
import sys

import pytest

import talvikpy_bin as tp

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "cube.py"
HAS_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None

# Runs the script as __main__ with matplotlib made unimportable, whatever is installed.
WITHOUT_MATPLOTLIB = (
    "import runpy, sys; sys.modules['matplotlib'] = None; "
    "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')"
)


def run_example(tmp_path, hide_matplotlib):
    # The child must load the very module under test (a build tree may come
    # before any installed one), so its directory goes first on PYTHONPATH.
    module_dir = os.path.dirname(os.path.abspath(tp.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [module_dir, os.environ.get("PYTHONPATH")])))
    prefix = [sys.executable, "-c", WITHOUT_MATPLOTLIB] if hide_matplotlib else [sys.executable]
    done = subprocess.run(prefix + [str(SCRIPT), "out"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


def read_obj(path):
    vertices, faces = [], []
    for line in path.read_text().splitlines():
        kind, *values = line.split() or [""]
        if kind == "v":
            vertices.append(tuple(float(x) for x in values))
        elif kind == "f":
            faces.append([int(i) for i in values])
    return vertices, faces


@pytest.mark.parametrize("hide_matplotlib", [
    pytest.param(False, id="with-matplotlib",
                 marks=pytest.mark.skipif(not HAS_MATPLOTLIB, reason="matplotlib is not installed")),
    pytest.param(True, id="without-matplotlib"),
])
def test_example_writes_the_subdivided_cube(tmp_path, hide_matplotlib):
    out = run_example(tmp_path, hide_matplotlib)
    assert "subdivided cube: 288 darts, 26 vertices, 48 faces" in out

    vertices, faces = read_obj(tmp_path / "out" / "cube.obj")
    # Split edges and face centres put a vertex at every point of the half-unit
    # grid on the cube's surface, once each: all of them but the cube's centre.
    grid = set(itertools.product((0.0, 0.5, 1.0), repeat=3)) - {(0.5, 0.5, 0.5)}
    assert len(vertices) == 26 and set(vertices) == grid
    assert len(faces) == 48
    assert all(len(f) == 3 and len(set(f)) == 3 and all(1 <= i <= 26 for i in f) for f in faces)
    # Every triangle turns outwards: its corners run counter-clockwise seen from outside.
    for f in faces:
        a, b, c = (vertices[i - 1] for i in f)
        u, v = [b[k] - a[k] for k in range(3)], [c[k] - a[k] for k in range(3)]
        n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        assert sum(n[k] * (a[k] + b[k] + c[k] - 1.5) for k in range(3)) > 0

    png = tmp_path / "out" / "cube.png"
    if hide_matplotlib:
        assert "skipped the picture" in out and not png.exists()
    else:
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_readme_snippet_runs(capfd):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    snippet = readme.split("```python\n", 1)[1].split("```", 1)[0]
    exec(compile(snippet, "README.md", "exec"), {})
    assert "{0, 1}" in capfd.readouterr().out
