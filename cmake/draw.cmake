# The drawing module of the companion pictures (cairo; fontconfig for the
# font caches it lets go of at exit). The core program never links it.
cokmap_library(draw cokmap_companion PkgConfig::CAIRO PkgConfig::FONTCONFIG)
