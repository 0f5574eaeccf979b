# SPDX-License-Identifier: GPL-2.0-or-later
"""The style of a co-kriged raster once QGIS loads it: the first band (the
first variable's estimate) on a continuous colour ramp from its minimum to
its maximum; the nodata cells, where no node is estimated, stay
transparent."""

from qgis.core import (QgsColorRampShader, QgsProcessingLayerPostProcessorInterface,
                       QgsRasterBandStats, QgsRasterShader, QgsSingleBandPseudoColorRenderer,
                       QgsStyle)


def style_estimate(layer, band=1, ramp_name="Viridis"):
    provider = layer.dataProvider()
    stats = provider.bandStatistics(band, QgsRasterBandStats.Min | QgsRasterBandStats.Max)
    ramp = QgsStyle.defaultStyle().colorRamp(ramp_name)
    colours = QgsColorRampShader(stats.minimumValue, stats.maximumValue, ramp,
                                 QgsColorRampShader.Interpolated)
    colours.classifyColorRamp(5, band, layer.extent(), provider)
    shader = QgsRasterShader()
    shader.setRasterShaderFunction(colours)
    renderer = QgsSingleBandPseudoColorRenderer(provider, band, shader)
    renderer.setClassificationMin(stats.minimumValue)
    renderer.setClassificationMax(stats.maximumValue)
    layer.setRenderer(renderer)
    layer.triggerRepaint()


class EstimateStyle(QgsProcessingLayerPostProcessorInterface):
    # Processing keeps no reference of its own, and the algorithm instance
    # that ran is gone before the layer is loaded: the class holds the last.
    last = None

    @classmethod
    def create(cls):
        cls.last = cls()
        return cls.last

    def postProcessLayer(self, layer, context, feedback):  # noqa: N802
        if layer is not None and layer.isValid():
            style_estimate(layer)
