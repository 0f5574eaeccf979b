# cokmap-estimate: a deck's grid estimated straight into a raster and the
# map pictures (the mapping library's output), or estimates at points.
cokmap_library(estimate cokmap_mapping cokmap_check cokmap_variants cokmap_grid cokmap_input cokmap_companion
               cokmap_draw GDAL::GDAL)
add_executable(cokmap-estimate src/estimate/main/main.cpp)
target_link_libraries(cokmap-estimate PRIVATE cokmap_estimate)
install(TARGETS cokmap-estimate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/cokmap-estimate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
