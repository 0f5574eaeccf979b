# cokmap co-kriging for QGIS Processing.
# SPDX-License-Identifier: GPL-2.0-or-later
#
# This program is free software; you can redistribute it and/or modify it
# under the terms of the GNU General Public License as published by the Free
# Software Foundation; either version 2 of the License, or (at your option)
# any later version. See the file LICENSE beside this one.
"""The QGIS plugin: a Processing provider whose algorithms call the Python
module cokmap."""


def classFactory(iface):  # noqa: N802 - the name QGIS calls
    from .plugin import CokmapProviderPlugin
    return CokmapProviderPlugin(iface)
