import os
import sys

# A build tree given in TALVIK_MODULE_DIR comes before any installed module.
_module_dir = os.environ.get("TALVIK_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, os.path.abspath(_module_dir))

import pytest  # noqa: E402

import talvikpy_bin as tp  # noqa: E402


@pytest.fixture
def modeler():
    return tp.Modeler3D()


@pytest.fixture
def gmap(modeler):
    return modeler.make_gmap()
