# The Python module cokmap: a thin Python layer (python/cokmap) over the
# extension cokmap._cokmap (src/python), which links the program's library
# and the companions' (GDAL, Eigen, cairo). The program cokmap links none
# of it.
#
# One interpreter for everything: the module is built for
# Python3_EXECUTABLE, and every test that runs Python (pytest, the
# companions' JSON read back) runs that one. Name it with
# -DPython3_EXECUTABLE=/usr/bin/python3 (setup.py names the interpreter that
# runs pip); without it, the first python3 on the PATH that imports numpy is
# taken, so that a shim without numpy (pyenv's) is passed over, and kept
# in the cache, so that a later configure does not choose another.
function(cokmap_python_has_numpy result candidate)
  execute_process(COMMAND "${candidate}" -c "import numpy" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
if(NOT DEFINED Python3_EXECUTABLE)
  find_program(COKMAP_PYTHON_INTERPRETER NAMES python3 VALIDATOR cokmap_python_has_numpy)
  if(COKMAP_PYTHON_INTERPRETER)
    set(Python3_EXECUTABLE "${COKMAP_PYTHON_INTERPRETER}"
        CACHE FILEPATH "The Python the module is built for and the tests run")
  endif()
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(Python3_FOUND)
  find_package(pybind11 CONFIG)
endif()
set(cokmap_python_default OFF)
if(Python3_FOUND AND pybind11_FOUND)
  set(cokmap_python_default ON)
endif()
option(COKMAP_PYTHON "Build the Python module cokmap (needs pybind11 and numpy)"
       ${cokmap_python_default})

if(COKMAP_PYTHON)
  if(NOT Python3_FOUND OR NOT pybind11_FOUND)
    message(FATAL_ERROR "COKMAP_PYTHON needs Python 3 with its headers and pybind11 "
                        "(Debian: python3-dev python3-pybind11 python3-numpy)")
  endif()
  set(cokmap_python_numpy TRUE)
  cokmap_python_has_numpy(cokmap_python_numpy "${Python3_EXECUTABLE}")
  if(NOT cokmap_python_numpy)
    message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import numpy, which the module needs; "
                        "name another with -DPython3_EXECUTABLE= (Debian's: /usr/bin/python3)")
  endif()
  message(STATUS "The Python module and its tests: ${Python3_EXECUTABLE} "
                 "(Python ${Python3_VERSION})")
  # The libraries go into a shared module, so their code is position
  # independent; without semantic interposition the compiler still inlines
  # and calls them directly, as in the position-independent executable.
  set(cokmap_python_libraries cokmap_core cokmap_textio cokmap_model cokmap_solver cokmap_input
      cokmap_report cokmap_grid cokmap_app cokmap_companion cokmap_draw cokmap_crossval
      cokmap_mapping cokmap_findings cokmap_lmc cokmap_check cokmap_variants cokmap_deckmaker cokmap_estimate)
  set_target_properties(${cokmap_python_libraries} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  foreach(library ${cokmap_python_libraries})
    target_compile_options(${library} PRIVATE -fno-semantic-interposition)
  endforeach()

  file(GLOB cokmap_python_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/python/*.cpp)
  pybind11_add_module(cokmap_python MODULE NO_EXTRAS ${cokmap_python_sources})
  set_target_properties(cokmap_python PROPERTIES OUTPUT_NAME _cokmap)
  target_include_directories(cokmap_python PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(cokmap_python PRIVATE cokmap_app cokmap_check cokmap_crossval
                        cokmap_deckmaker cokmap_mapping cokmap_estimate)

  # The package in the build tree, importable with PYTHONPATH set to
  # BUILD/python: the Python files beside the extension.
  set(COKMAP_PYTHON_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/python)
  set_target_properties(cokmap_python PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                                                 ${COKMAP_PYTHON_BUILD_DIR}/cokmap)
  # Each copied whenever it changes, not only when the extension is linked.
  file(GLOB cokmap_python_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/python/cokmap/*.py
       ${CMAKE_CURRENT_SOURCE_DIR}/python/cokmap/*.pyi
       ${CMAKE_CURRENT_SOURCE_DIR}/python/cokmap/py.typed)
  set(cokmap_python_copies "")
  foreach(file ${cokmap_python_files})
    get_filename_component(name ${file} NAME)
    set(copy ${COKMAP_PYTHON_BUILD_DIR}/cokmap/${name})
    add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${copy}
                       DEPENDS ${file} VERBATIM)
    list(APPEND cokmap_python_copies ${copy})
  endforeach()
  add_custom_target(cokmap_python_files ALL DEPENDS ${cokmap_python_copies})
  add_dependencies(cokmap_python cokmap_python_files)

  set(COKMAP_PYTHON_INSTALL_DIR
      "${CMAKE_INSTALL_LIBDIR}/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages"
      CACHE STRING "Where cmake --install puts the package cokmap, under the prefix")
  install(TARGETS cokmap_python LIBRARY DESTINATION ${COKMAP_PYTHON_INSTALL_DIR}/cokmap)
  install(FILES ${cokmap_python_files} DESTINATION ${COKMAP_PYTHON_INSTALL_DIR}/cokmap)
endif()
