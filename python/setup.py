"""Builds the package `mes` with the shared library libmes inside it.

The library is built from the source tree that holds this folder (or the one that the environment
variable MES_SOURCE_DIR names) with CMake, which must be installed: a Release build of the target
mes_shared alone, in the build folder of setuptools. CMAKE_BUILD_PARALLEL_LEVEL sets the number of
jobs, CMAKE_GENERATOR the generator, as for any CMake build. The C# binding Mes.cs is put beside
the library, for a C# program that takes both from the installed package.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.environ.get("MES_SOURCE_DIR") or os.path.join(HERE, os.pardir))


def version():
    with open(os.path.join(SOURCE, "src", "lib", "include", "mes.h"), encoding="utf-8") as header:
        return re.search(r'^#define MES_VERSION_STRING "([^"]+)"', header.read(), re.M).group(1)


def library_name():
    return "mes.dll" if sys.platform == "win32" else (
        "libmes.1.dylib" if sys.platform == "darwin" else "libmes.so.1")


class BuildWithLibrary(build_py):
    """The module's files, then libmes built with CMake and copied into the package."""

    def run(self):
        super().run()
        build = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                             "libmes")
        configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DMES_BUILD_TESTS=OFF", "-DMES_BUILD_BENCH=OFF"]
        compile_ = ["cmake", "--build", build, "--target", "mes_shared", "--config", "Release"]
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            compile_.append("--parallel")
        try:
            subprocess.run(configure, check=True)
            subprocess.run(compile_, check=True)
        except FileNotFoundError as error:
            raise SystemExit("building libmes needs CMake (cmake) on the PATH") from error
        built = None
        for folder in ("lib", "bin"):
            candidate = os.path.join(build, folder, library_name())
            if os.path.exists(candidate):
                built = candidate
                break
        if built is None:
            raise SystemExit(f"CMake built no {library_name()} in {build}")
        package = os.path.join(self.build_lib, "mes")
        os.makedirs(package, exist_ok=True)
        shutil.copyfile(built, os.path.join(package, library_name()))  # the file, not a link
        binding = os.path.join(SOURCE, "csharp", "Mes.cs")
        if os.path.exists(binding):
            shutil.copyfile(binding, os.path.join(package, "Mes.cs"))


class BinaryDistribution(Distribution):
    """A wheel for this platform alone: it carries a shared library."""

    def has_ext_modules(self):
        return True


setup(version=version(), cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution,
      zip_safe=False)
