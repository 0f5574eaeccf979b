# The cluster companions: cokmap-shard runs one row range of a deck,
# cokmap-merge joins the shards into the bytes of one run, cokmap-slurm
# submits both to Slurm. Standard library only, like the program.
cokmap_library(cluster cokmap_app cokmap_companion)
foreach(command shard merge slurm)
  add_executable(cokmap-${command} src/cluster/${command}/main.cpp)
  target_link_libraries(cokmap-${command} PRIVATE cokmap_cluster)
  install(TARGETS cokmap-${command} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/cokmap-${command}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
