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


def pytest_addoption(parser):
    parser.addoption("--stress", action="store_true", default=False,
                     help="run more random examples and the large-input tests")


def pytest_configure(config):
    config.addinivalue_line("markers", "stress: runs only with --stress (large inputs, long runs)")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--stress"):
        return
    skip = pytest.mark.skip(reason="needs --stress")
    for item in items:
        if "stress" in item.keywords:
            item.add_marker(skip)
