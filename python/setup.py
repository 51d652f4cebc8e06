"""Builds the two C libraries the package binds and puts them inside it.

`pip install ./python` (offline, with Debian's setuptools) runs this: the
project's CMake build beside this folder makes libquirecut_doc.so.1 and
libquirecut.so.1, and both are copied into the package as regular files,
where quirecut._native and quirecut.exports look first. So an installed
package needs no variable and no `cmake --install`.

QUIRECUT_LIBRARY_DIR, when set at build time, names a folder that already
holds both libraries (a build tree), and nothing is compiled. Without a
source tree beside this folder (an sdist of the package alone) and without
that variable, the package is built without libraries and finds them at
run time as quirecut._native describes.
"""

import os
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
LIBRARIES = ("libquirecut_doc.so.1", "libquirecut.so.1")


def cmake_build(build_dir):
    """Configures and builds only the two shared libraries; returns the folder holding them."""
    jobs = str(os.cpu_count() or 2)
    subprocess.run(["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUIRECUT_BUILD_TESTS=OFF", "-DQUIRECUT_BUILD_BENCH=OFF",
                    "-DQUIRECUT_BUILD_EXAMPLES=OFF", "-DQUIRECUT_PYTHON_INSTALL_DIR="], check=True)
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "quirecut", "quirecut_doc"], check=True)
    return build_dir


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        given = os.environ.get("QUIRECUT_LIBRARY_DIR")
        if given:
            where = given
        elif os.path.exists(os.path.join(SOURCE, "CMakeLists.txt")) and os.path.isdir(os.path.join(SOURCE, "src")):
            where = cmake_build(os.path.join(HERE, "build", "cmake"))
        else:
            print("quirecut: no source tree beside the package; building it without its libraries", file=sys.stderr)
            return
        target = os.path.join(self.build_lib, "quirecut")
        for name in LIBRARIES:
            # copyfile follows the build tree's links: the package holds the files themselves.
            shutil.copyfile(os.path.join(where, name), os.path.join(target, name))


class BinaryDistribution(Distribution):
    """The wheel holds compiled libraries: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
