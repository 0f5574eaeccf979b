# The drawing module of the companion pictures (cairo). The core program
# never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
cokmap_library(draw cokmap_companion PkgConfig::CAIRO)
