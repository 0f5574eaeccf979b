# cokmap-deck: from samples to an input deck. Links GDAL (the samples),
# Eigen (the coregionalization), the analysis of the model of
# coregionalization it shares with cokmap-check (cokmap_lmc), the check's
# library for the check of the deck it wrote, the drawing module (the
# picture) and the cross-validation (an anisotropy against the isotropic
# model) and the drift's covariates (cokmap_variants: --drift); the core
# program stays free of them.
cokmap_library(deckmaker cokmap_companion cokmap_input cokmap_textio cokmap_lmc cokmap_check
               GDAL::GDAL Eigen3::Eigen cokmap_draw cokmap_crossval cokmap_variants)
add_executable(cokmap-deck src/deckmaker/main/main.cpp)
target_link_libraries(cokmap-deck PRIVATE cokmap_deckmaker)
install(TARGETS cokmap-deck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/cokmap-deck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
