# Fails when a source folder includes a header of a folder whose library
# it does not link: each "#include "folder/..." of a file in src/<dir> must
# name a library in the link closure of what is built from <dir>.
#   cmake -DSOURCE_DIR=src -DTABLE=include_layers.cmake [-DEVERY_FOLDER=ON] -P check_includes.cmake
# TABLE sets layer_dirs (the folders under src that are built) and, for each,
# layer_<dir with / as _> (the folders whose headers it may include).
# EVERY_FOLDER: a folder with sources that is in no table is a failure too.
cmake_minimum_required(VERSION 3.25)
include(${TABLE})

set(failures "")
foreach(dir IN LISTS layer_dirs)
  string(REPLACE "/" "_" key "${dir}")
  file(GLOB files ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^#include \"[A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([A-Za-z0-9_]+)/.*" "\\1" folder "${line}")
      if(NOT folder IN_LIST layer_${key})
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(APPEND failures "  src/${name}: ${line}, but ${dir} links only: ${layer_${key}}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(EVERY_FOLDER)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(dir ${source} DIRECTORY)
    if(NOT dir IN_LIST layer_dirs)
      string(APPEND failures "  src/${source}: no library or command of the build is made from src/${dir}\n")
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "Includes across the library layers:\n${failures}")
endif()
