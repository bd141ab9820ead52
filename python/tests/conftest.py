"""Shared fixtures: the module under test, a check that every test releases what it took, and
the library's own bytes for a conversion (from the zq_codec_bytes helper the build makes)."""

import gc
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import zq_data  # noqa: E402

SOURCE_DIR = os.environ.get("ZQ_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
DATA_DIR = os.path.join(SOURCE_DIR, "tests", "data")


@pytest.fixture(scope="session")
def module():
    if not os.environ.get("ZQ_DATA_MODULE"):
        pytest.skip("ZQ_DATA_MODULE names no module")
    return zq_data.load()


@pytest.fixture(autouse=True)
def no_references_left(module):
    """Every test leaves the module unloadable: no object, sub-object, class object or lock."""
    yield
    gc.collect()
    assert module.can_unload_now() == zq_data.S_OK, "a reference of the module is still held"


def source_file(*parts):
    path = os.path.join(SOURCE_DIR, *parts)
    if not os.path.exists(path):
        pytest.skip("%s is not in this tree" % path)
    return path


def data_file(*parts):
    return source_file("tests", "data", *parts)


class CppResult:
    def __init__(self, proc):
        self.ok = proc.returncode == 0
        self.bytes = proc.stdout
        self.code = None
        if proc.returncode == 2:
            # "what: CODE (meaning)"
            self.code = int(proc.stderr.decode().split(": ", 1)[1].split(" ", 1)[0])
        elif not self.ok:
            raise RuntimeError(proc.stderr.decode())


@pytest.fixture(scope="session")
def cpp():
    """cpp(from, to, path[, template_json_path]): the C++ codecs' conversion of a file."""
    helper = os.environ.get("ZQ_CODEC_BYTES")
    if not helper:
        pytest.skip("ZQ_CODEC_BYTES names no helper")

    def run(source, target, path, template=None):
        args = [helper, str(int(source)), str(int(target)), path]
        if template:
            args.append(template)
        return CppResult(subprocess.run(args, capture_output=True, check=False))

    return run
