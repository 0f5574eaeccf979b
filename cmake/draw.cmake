# The drawing module of the companion pictures (cairo). The core program
# never links it.
cokmap_library(draw cokmap_companion PkgConfig::CAIRO)
