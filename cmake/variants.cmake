# The co-kriging variants beside the program's ordinary co-kriging: drift
# (universal co-kriging, external drift), simple and block co-kriging, on
# the neighbourhood policies of the grid library. GDAL for the covariate
# rasters, Eigen for the systems.
cokmap_library(variants cokmap_grid cokmap_model cokmap_solver cokmap_input cokmap_companion
               GDAL::GDAL Eigen3::Eigen)
