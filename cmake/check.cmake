# cokmap-check: the deck and its model of coregionalization, before the run.
# It links Eigen; the core program cokmap stays on the standard library.
cokmap_library(check cokmap_lmc cokmap_findings cokmap_grid cokmap_model cokmap_input cokmap_textio
               cokmap_companion Eigen3::Eigen)
add_executable(cokmap-check src/check/main/main.cpp)
target_link_libraries(cokmap-check PRIVATE cokmap_check cokmap_app)
install(TARGETS cokmap-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/cokmap-check.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
