# The check's findings (their catalogue, the report), and the analysis of
# the model of coregionalization that cokmap-check and cokmap-deck share,
# so that neither command links the other's library. Eigen for the
# eigenvalues; the core program stays free of it.
cokmap_library(findings cokmap_companion)
cokmap_library(lmc cokmap_findings cokmap_input cokmap_model Eigen3::Eigen)
