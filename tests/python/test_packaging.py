"""The package as users install it: pip from the checkout into a virtual environment, a wheel
into another, and cmake --install into a prefix, each used from outside the source tree.

The builds reuse the CMake tree the tests run from (TAVRO_BUILD_DIR), so they only pack what it
built; the virtual environments take numpy from Debian's packages (--system-site-packages)."""

import os
import re
import subprocess
import sys

import tavro
from support import ADDRESS_PREFIX, BUILD_TREE, ROOT, Simulator, TOOL

PYTHON = "/usr/bin/python3"
PACKAGE = "tavro"


def run(command, cwd, **environment):
    """Runs a command outside the source tree, without the tests' PYTHONPATH (which names the build
    tree's package): what it imports is what was installed. Returns its output; fails on a status."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(TAVRO_BUILD_DIR=str(BUILD_TREE), PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **environment)
    result = subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, "%s\n%s%s" % (" ".join(map(str, command)), result.stdout, result.stderr)
    return result.stdout


def venv(path):
    run([PYTHON, "-m", "venv", "--system-site-packages", path], path.parent)
    return path / "bin" / "python"


def imported(python, cwd, code="print(tavro.__version__, tavro.__file__)"):
    return run([python, "-c", "import tavro\n" + code], cwd).split()


def test_pip_installs_the_checkout_shows_it_and_uninstalls_it(tmp_path):
    python = venv(tmp_path / "env")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", ROOT], tmp_path)
    version, path = imported(python, tmp_path)
    assert version == tavro.__version__ and path.startswith(str(tmp_path / "env"))
    tool = subprocess.run([TOOL, "--version"], capture_output=True, text=True)
    assert tool.returncode == 0 and tool.stdout.split() == ["tavro", version], tool.stdout + tool.stderr
    shown = run([python, "-m", "pip", "show", PACKAGE], tmp_path)
    assert re.search(r"^Version: %s$" % re.escape(version), shown, re.MULTILINE), shown
    assert re.search(r"^Requires: numpy$", shown, re.MULTILINE), shown

    run([python, "-m", "pip", "uninstall", "--yes", PACKAGE], tmp_path)
    assert not os.path.exists(os.path.dirname(path))
    gone = subprocess.run([python, "-c", "import tavro"], cwd=tmp_path, capture_output=True, text=True,
                          env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
    assert gone.returncode != 0 and "No module named 'tavro'" in gone.stderr


def test_a_wheel_installs_into_another_environment_and_reads_the_simulator(tmp_path, simulator):
    run([PYTHON, "-m", "build", "--no-isolation", "--wheel", "--outdir", tmp_path / "dist", ROOT], tmp_path)
    (wheel,) = (tmp_path / "dist").glob("tavro-%s-cp3*-linux_*.whl" % tavro.__version__)
    python = venv(tmp_path / "other")
    run([python, "-m", "pip", "install", "--no-index", wheel], tmp_path)
    device = simulator(41, "--headstage", "1:64:ready:0x0a01")
    code = """
import sys
sys.path.insert(0, %r)
import numpy
from sample_function import stream_samples
with tavro.open(%r) as device:
    with device.acquire("Headstage1/ai1-4") as acquisition:
        block = acquisition.read(2500, timeout=10)
expected = stream_samples(acquisition.stream_ids, acquisition.first_timestamp, 2500)
print(tavro.__file__, block.shape[0], bool(numpy.array_equal(block, expected)))
""" % (str(ROOT / "tests" / "python"), device.address)
    path, rows, equal = imported(python, tmp_path, code)
    assert path.startswith(str(tmp_path / "other")) and (rows, equal) == ("2500", "True")
    # Types travel with the package.
    installed = os.path.dirname(path)
    assert {"py.typed", "_tavro.pyi"} <= set(os.listdir(installed))


def test_cmake_install_puts_the_tool_the_simulator_the_sdk_and_the_package_in_a_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD_TREE, "--prefix", prefix], tmp_path)
    for installed in ("include/tavro/version.h", "lib/pkgconfig/tavro.pc", "lib/cmake/tavro/tavroConfig.cmake",
                      "lib/libtavrosdk.a"):
        assert (prefix / installed).is_file(), installed
    simulator = Simulator("%s.42" % ADDRESS_PREFIX, ["--headstage", "1:64"], program=str(prefix / "bin/tavro-sim"))
    try:
        run([prefix / "bin/tavro", "record", simulator.address, "Headstage1/ai1-4", "--seconds", "0.2",
             "--out", tmp_path / "take.bin", "--quiet"], tmp_path)
    finally:
        simulator.stop()
    site = prefix / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"
    code = "r = tavro.load('take.bin'); print(tavro.__file__, tavro.__version__, r.data.shape[0], r.sidecar['tool_version'])"
    path, version, rows, tool_version = run([PYTHON, "-c", "import tavro\n" + code], tmp_path, PYTHONPATH=str(site)).split()
    assert path.startswith(str(site)) and rows == "5000"
    assert version == tool_version == tavro.__version__
