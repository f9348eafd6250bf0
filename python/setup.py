"""Builds rbm._rbm for pip from the project's sources: the core, librbm's C API and the PNG writer
over Debian's libdeflate (libdeflate-dev), as python/CMakeLists.txt does for the CMake build.

The version is the project's, from the top CMakeLists.txt, so that both builds say the same.
"""
import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
project = here.parent


def project_version():
    text = (project / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(rbmconv\s+VERSION\s+([0-9.]+)", text).group(1)


def sources(*folders):
    """The .cpp files of the folders, relative to here, as setuptools wants them."""
    return sorted("../" + str(path.relative_to(project)) for folder in folders
                  for path in (project / folder).glob("*.cpp"))


# The sources compiled at once, as many as NPY_NUM_BUILD_JOBS says (the variable numpy's and
# pybind11's builds share), by default one a processor.
ParallelCompile("NPY_NUM_BUILD_JOBS").install()

version = project_version()
module = Pybind11Extension(
    "rbm._rbm",
    ["rbm_module.cpp"] + sources("core/src", "capi/src")
    # The PNG writer over libdeflate; deflate_zlib.cpp is the other back end, for Windows.
    + ["../png/src/" + name for name in ["png.cpp", "png_layout.cpp", "deflate_libdeflate.cpp",
                                         "deflate_join.cpp"]],
    include_dirs=[str(project / folder) for folder in ["core/include", "capi/include", "png/include"]],
    define_macros=[("RBM_VERSION_STRING", '"%s"' % version)],
    libraries=["deflate"],
    cxx_std=20,
    # -O3 for the PNG row filters, simple loops that the vectorizer turns into SIMD code.
    extra_compile_args=["-O3", "-pthread"],
    extra_link_args=["-pthread"],
)

setup(version=version, ext_modules=[module], cmdclass={"build_ext": build_ext})
