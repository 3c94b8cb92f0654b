"""The Python package's build: setuptools takes the metadata from pyproject.toml and the modules
from python/tavro; the extension tavro._tavro is built by the project's own CMake tree (the same
sources, options and SDK as every other build of the component) and copied into the package.

The version is the project's, read from the project line of CMakeLists.txt.

The CMake tree is build/python-package of the checkout, configured on first use from the native
preset (the flags of build/native, so that a compiler cache shares their objects) for the
interpreter that runs the build, and only the extension's target is built in it. TAVRO_BUILD_DIR
names another, already configured tree to reuse (build/native, say); TAVRO_JOBS sets the build's
parallelism. setuptools' own build files go into that tree too, so the checkout stays clean.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
TREE = pathlib.Path(os.environ.get("TAVRO_BUILD_DIR") or ROOT / "build" / "python-package").resolve()
SETUPTOOLS_DIR = TREE / "setuptools"


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(tavroapi VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", text, re.MULTILINE)
    if not match:
        sys.exit("setup.py: CMakeLists.txt has no project(tavroapi VERSION X.Y.Z ...) line")
    return match.group(1)


class CMakeBuild(build_ext):
    """Builds the extension's CMake target and puts the module where setuptools packs it."""

    def build_extension(self, ext: Extension) -> None:
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: cmake is needed to build the extension (scripts/setup installs it)")
        if not (TREE / "CMakeCache.txt").exists():
            self.run_command_line([cmake, "--preset", "native", "-S", str(ROOT), "-B", str(TREE),
                                   "-DTAVRO_PYTHON_EXECUTABLE=" + sys.executable])
        jobs = os.environ.get("TAVRO_JOBS") or str(self.parallel or os.cpu_count() or 1)
        self.run_command_line([cmake, "--build", str(TREE), "--target", "_tavro", "--parallel", jobs])
        # The tree builds for the interpreter it was configured for; another one's module would
        # not import here.
        built = TREE / "python" / "tavro" / ("_tavro" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.exists():
            sys.exit("setup.py: %s holds no %s: its tree was configured for another Python than %s"
                     % (TREE, built.name, sys.executable))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)

    @staticmethod
    def run_command_line(command: list[str]) -> None:
        print(" ".join(command), flush=True)
        if subprocess.call(command) != 0:
            sys.exit("setup.py: %s failed" % " ".join(command[:2]))


SETUPTOOLS_DIR.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("tavro._tavro", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(SETUPTOOLS_DIR / "build")},
             "egg_info": {"egg_base": str(SETUPTOOLS_DIR)}},
)
