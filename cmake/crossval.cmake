# cokmap-cv: leave-one-out cross-validation with the program's own
# estimation; pictures through the drawing module; hold-out points read by
# GDAL/OGR.
cokmap_library(crossval cokmap_check cokmap_variants cokmap_grid cokmap_input cokmap_companion cokmap_draw
               GDAL::GDAL)
add_executable(cokmap-cv src/crossval/main/main.cpp)
target_link_libraries(cokmap-cv PRIVATE cokmap_crossval cokmap_app)
install(TARGETS cokmap-cv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/cokmap-cv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
