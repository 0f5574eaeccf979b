# SPDX-License-Identifier: GPL-2.0-or-later
"""Finding the Python module cokmap from QGIS's Python, and saying plainly
where it looked when it is not there."""

import sys

INSTALL_HINT = (
    "Build and install it from the cokmap source tree with "
    "'cmake -S . -B build && cmake --build build && cmake --install build --prefix ~/.local' "
    "(it lands in ~/.local/lib/python{major}.{minor}/site-packages, which QGIS's Python reads), "
    "or add the folder that holds the package cokmap (BUILD/python) to PYTHONPATH, in QGIS under "
    "Settings > Options > System > Environment; then restart QGIS. See docs/qgis.md.")


def import_cokmap():
    """(the module cokmap, None), or (None, a message that says why not,
    where it looked and how to install it)."""
    try:
        import cokmap
        return cokmap, None
    except ImportError as error:
        major, minor = sys.version_info[:2]
        places = "\n  ".join(p for p in sys.path if p) or "(sys.path is empty)"
        message = (f"cokmap co-kriging: QGIS's Python {major}.{minor} cannot import the Python "
                   f"module cokmap ({error}): no algorithm is available.\n"
                   f"It looked in:\n  {places}\n" + INSTALL_HINT.format(major=major, minor=minor))
        return None, message
