# cokmap-deck: from samples to an input deck. Links GDAL (the samples),
# Eigen (the coregionalization) and cairo (the picture); the core program
# stays free of them.
find_package(GDAL CONFIG REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

cokmap_library(deckmaker cokmap_companion cokmap_input cokmap_textio GDAL::GDAL Eigen3::Eigen PkgConfig::CAIRO)
add_executable(cokmap-deck src/deckmaker/main/main.cpp)
target_link_libraries(cokmap-deck PRIVATE cokmap_deckmaker)
install(TARGETS cokmap-deck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/cokmap-deck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
