# cokmap-map: a run's results as a GDAL raster and map pictures. GDAL and
# cairo are linked here and in the drawing module only.
cokmap_library(mapping cokmap_draw cokmap_check cokmap_companion cokmap_input cokmap_report cokmap_grid
               cokmap_model GDAL::GDAL)
add_executable(cokmap-map src/mapping/main/main.cpp)
target_link_libraries(cokmap-map PRIVATE cokmap_mapping cokmap_app)
install(TARGETS cokmap-map RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/cokmap-map.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
