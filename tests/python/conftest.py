import faulthandler
import os
import sys

# A build tree given in TALVIK_MODULE_DIR comes before any installed module.
_module_dir = os.environ.get("TALVIK_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, os.path.abspath(_module_dir))

import pytest  # noqa: E402

import talvikpy_bin as tp  # noqa: E402
from helpers import square  # noqa: E402


@pytest.fixture
def modeler():
    return tp.Modeler3D()


@pytest.fixture
def gmap(modeler):
    return modeler.make_gmap()


@pytest.fixture
def sq(gmap):
    return square(gmap)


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


# A test that hangs (threads waiting on each other's locks, a wait that never ends) fails the run
# instead of stalling it: past this limit every thread's stack is printed and the process exits.
# Generous, as the sanitizer build and --stress run the longest tests for minutes.
HANG_LIMIT = 900


def _stderr_fd(config):
    """pytest's copy of the terminal's stderr, which output capture does not redirect."""
    try:
        from _pytest.faulthandler import fault_handler_stderr_fd_key
        return config.stash[fault_handler_stderr_fd_key]
    except (ImportError, KeyError):
        return sys.__stderr__


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item):
    limit = HANG_LIMIT * (4 if item.config.getoption("--stress") else 1)
    faulthandler.dump_traceback_later(limit, exit=True, file=_stderr_fd(item.config))
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()
