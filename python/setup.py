"""Builds the extension from the tool's own sources. In the project they
are copied into core/ first, with the header CMake makes from the exit
statuses' list, so that the sdist carries all it needs; from an sdist,
core/ is already there."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
project = os.path.dirname(here)
core = os.path.join(here, "core")

# The tool's sources the extension is made of, as CMake builds them.
half = "win32" if sys.platform == "win32" else "posix"
SOURCES = [
    "hex/hex.cc",
    "srec/continuity.cc",
    "srec/io.cc",
    "srec/pass.cc",
    "messages/messages.cc",
    "cli/command_line.cc",
    "cli/front_end.cc",
    "cli/output_guard.cc",
    f"cli/output_guard-{half}.cc",
    "cli/platform.cc",
    f"cli/platform-{half}.cc",
] + (["cli/win32.cc"] if half == "win32" else [])


def copy_core():
    """The tool's sources and lists into core/, and the generated header."""
    if os.path.isdir(core):
        shutil.rmtree(core)
    for folder in ("hex", "srec", "messages", "cli"):
        shutil.copytree(os.path.join(project, folder), os.path.join(core, folder),
                        ignore=shutil.ignore_patterns("*.in", "*.rc*", "*.manifest", "main.cc"))
    shutil.copy(os.path.join(project, "LICENSE"), os.path.join(here, "LICENSE"))
    with open(os.path.join(project, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(tarnwick\s+VERSION\s+([0-9.]+)", f.read()).group(1)
    with open(os.path.join(core, "VERSION"), "w", encoding="utf-8") as f:
        f.write(version + "\n")
    os.makedirs(os.path.join(core, "generated"))
    subprocess.run(["cmake", "-DHELP_HEADER=" + os.path.join(core, "generated",
                                                             "help_exit_statuses.h"),
                    "-P", os.path.join(project, "cmake", "Diagnostics.cmake")], check=True)


if os.path.exists(os.path.join(project, "srec", "pass.cc")):
    copy_core()
with open(os.path.join(core, "VERSION"), encoding="utf-8") as f:
    VERSION = f.read().strip()

if sys.platform == "win32":
    flags = ["/std:c++17", "/O2", "/EHs-c-"]
else:
    flags = ["-std=c++17", "-O3", "-g0", "-fvisibility=hidden", "-fno-exceptions", "-fno-rtti"]

setup(
    version=VERSION,
    ext_modules=[
        Extension(
            "tarnwick._core",
            sources=["src/tarnwick/_core.cc"] + [os.path.join("core", s) for s in SOURCES],
            include_dirs=["core", os.path.join("core", "generated")],
            define_macros=[("TARNWICK_VERSION", f'"{VERSION}"'), ("_FILE_OFFSET_BITS", "64")],
            extra_compile_args=flags,
            language="c++",
        )
    ],
)
