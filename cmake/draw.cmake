# The drawing module of the companion pictures (cairo; fontconfig for the
# font caches it lets go of at exit). The core program never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
cokmap_library(draw cokmap_companion PkgConfig::CAIRO PkgConfig::FONTCONFIG)
