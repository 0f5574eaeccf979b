# SPDX-License-Identifier: GPL-2.0-or-later
"""Co-kriging to a raster: the program's estimator on every node of a grid,
written as cokmap-map writes its GeoTIFF."""

import numpy as np
from qgis.core import (QgsProcessingException,
                       QgsProcessingOutputNumber, QgsProcessingOutputString,
                       QgsProcessingParameterCrs, QgsProcessingParameterExtent,
                       QgsProcessingParameterFile, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination, QgsRectangle)

import cokmap

from .common import (NEIGHBOURHOOD_HELP, CokmapAlgorithm, add_neighbourhood_parameters,
                     neighbourhood_keywords, progress_bridge, read_deck, run_module)
from .style import EstimateStyle


def grid_over(extent, cell):
    """The deck maker's grid of cells `cell` over `extent`, nodes at the
    cells' centres."""
    return run_module(None, cokmap.Grid.over, (extent.xMinimum(), extent.yMinimum(),
                                               extent.xMaximum(), extent.yMaximum()), cell)


class Cokriging(CokmapAlgorithm):
    NAME = "cokriging"
    TITLE = "Co-kriging to a raster"
    HELP = """<p>Estimates every node of a grid by ordinary co-kriging with the program's own estimator (the same neighbours, systems, solver and 32-bit results as <code>cokmap</code>) and writes one GeoTIFF as <code>cokmap-map</code> does: a band per variable's estimate, a band per variable's co-kriging variance (when the deck asks for result files), and the total variance, each band named ("estimate zinc", ...). Pixel centres lie on the nodes; a node the program skips (fewer than 3 neighbours) is nodata, shown transparent. The layer is loaded styled on a continuous ramp of the first estimate.</p>
<h3>Parameters</h3>
<dl>
<dt>Deck</dt><dd>A deck file, e.g. the output of "Variograms and model from points".</dd>
<dt>Grid extent, cell size</dt><dd>Another grid than the deck's: both give it (its west and south sides stay, the east and north grow to whole cells); the cell alone keeps the deck's north-east corner and its extent.</dd>
<dt>CRS</dt><dd>The CRS of the deck's coordinates (the point layer's); default the project's.</dd>
""" + NEIGHBOURHOOD_HELP + """
<dt>Raster</dt><dd>The GeoTIFF written.</dd>
</dl>
<p>See the man pages cokmap(1) and cokmap-map(1).</p>"""

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile(
            "DECK", "Deck", extension="dat"))
        self.addParameter(QgsProcessingParameterExtent(
            "EXTENT", "Grid extent (default: the deck's)", optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            "CELL", "Cell size (default: the deck's)", QgsProcessingParameterNumber.Double,
            optional=True, minValue=0))
        self.addParameter(QgsProcessingParameterCrs(
            "CRS", "CRS of the deck's coordinates", defaultValue="ProjectCrs", optional=True))
        add_neighbourhood_parameters(self)
        self.addParameter(QgsProcessingParameterRasterDestination("OUTPUT", "Raster"))
        self.addOutput(QgsProcessingOutputNumber("ESTIMATED", "Nodes estimated"))
        self.addOutput(QgsProcessingOutputNumber("NODES", "Nodes of the grid"))
        self.addOutput(QgsProcessingOutputString("BANDS", "The bands' names"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        path = self.parameterAsFile(parameters, "DECK", context)
        deck = read_deck(path)
        crs = self.parameterAsCrs(parameters, "CRS", context)
        grid = deck.grid
        if parameters.get("CELL") is not None:
            cell = self.parameterAsDouble(parameters, "CELL", context)
            if not cell > 0:
                raise QgsProcessingException(f"cell size {cell!r}: it must be positive")
            if parameters.get("EXTENT") is not None:
                extent = self.parameterAsExtent(parameters, "EXTENT", context, crs)
            else:
                extent = deck_extent(grid)
            grid = grid_over(extent, cell)
        elif parameters.get("EXTENT") is not None:
            extent = self.parameterAsExtent(parameters, "EXTENT", context, crs)
            grid = grid_over(extent, grid.increment_x)
        if grid != deck.grid:
            deck = deck.replace(grid=grid)
            feedback.pushInfo(f"grid: {grid.rows} rows, {grid.columns} columns of "
                              f"{grid.increment_x:g}")
        output = self.parameterAsOutputLayer(parameters, "OUTPUT", context)
        if not output.lower().endswith((".tif", ".tiff")):
            raise QgsProcessingException(f"{output}: the raster is written as a GeoTIFF (.tif)")
        result = run_module(feedback, cokmap.estimate, deck,
                            **neighbourhood_keywords(self, parameters, context),
                            progress=progress_bridge(feedback, "Co-kriging the nodes"))
        if feedback.isCanceled():
            raise QgsProcessingException("cancelled: nothing was written")
        run_module(feedback, result.to_geotiff, output,
                   crs=crs.toWkt() if crs.isValid() else None)
        estimated = int(np.count_nonzero(result.estimated))
        nodes = grid.rows * grid.columns
        feedback.pushInfo(f"estimated {estimated} of {nodes} nodes")
        for k, count in enumerate(result.unsampled_nodes):
            if count:
                feedback.pushWarning(f"{count} nodes where {deck.names[k]} has no sample among "
                                     "the neighbours (nodata there)")
        if context.willLoadLayerOnCompletion(output):
            details = context.layerToLoadOnCompletionDetails(output)
            details.name = f"co-kriging {deck.names[0]}"
            details.setPostProcessor(EstimateStyle.create())
        return {"OUTPUT": output, "ESTIMATED": estimated, "NODES": nodes,
                "BANDS": "\n".join(result.band_descriptions())}


def deck_extent(grid):
    """The area the deck's cells cover."""
    return QgsRectangle(grid.max_x - grid.columns * grid.increment_x,
                        grid.max_y - grid.rows * grid.increment_y, grid.max_x, grid.max_y)
