# Precompiled headers: the heavy headers nearly every file includes (QtCore's, nlohmann/json, the
# standard library's; gtest and gmock in the tests) are parsed once per build instead of once per
# file. Two precompiled headers are built, one for the program's code and one for the tests, and
# every target reuses one of them, so their flags must agree: each target here gets Qt's -fPIC and
# definitions from Qt6::Core, and CMake's -Winvalid-pch with -Werror turns a mismatch into an
# error instead of a silent slow build.
#
# Through ccache they are off by default: ccache caches no compile that uses a precompiled header
# unless told to, and it spares the repeated work itself. -DTESSARO_PCH=ON|OFF decides either way.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(tessaro_pch_default OFF)
else()
  set(tessaro_pch_default ON)
endif()
option(TESSARO_PCH "Precompile the heaviest headers (off by default through ccache)" ${tessaro_pch_default})

set(TESSARO_PCH_HEADERS
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QList> <QRegularExpression>
    <QString> <QStringList> <QTextStream> <QUrl>
    <algorithm> <functional> <map> <memory> <optional> <string> <vector>
    <nlohmann/json.hpp>)

# The two hosts: object libraries of one empty file each, whose only product is the header.
function(tessaro_add_pch_hosts)
  if(NOT TESSARO_PCH)
    return()
  endif()
  set(empty ${CMAKE_BINARY_DIR}/pch/empty.cpp)
  if(NOT EXISTS ${empty})
    file(WRITE ${empty} "")
  endif()
  add_library(tessaro_pch OBJECT ${empty})
  target_link_libraries(tessaro_pch PRIVATE Qt6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(tessaro_pch PRIVATE ${TESSARO_PCH_HEADERS})
  set_target_properties(tessaro_pch PROPERTIES AUTOMOC OFF)
  if(TESSARO_BUILD_TESTS)
    add_library(tessaro_pch_tests OBJECT ${empty})
    target_link_libraries(tessaro_pch_tests PRIVATE Qt6::Core nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
    target_precompile_headers(tessaro_pch_tests PRIVATE ${TESSARO_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    set_target_properties(tessaro_pch_tests PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# What target links, directly or through the project's libraries: "qt" when Qt6::Core comes
# with it, "gtest" when gtest does (it brings a definition the tests' header is built with).
function(tessaro_link_kinds target out)
  set(kinds "")
  set(todo ${target})
  set(seen "")
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::")
      list(APPEND kinds qt)
    elseif(current MATCHES "^GTest::")
      list(APPEND kinds gtest)
    endif()
    if(NOT TARGET ${current} OR NOT (current STREQUAL target OR current MATCHES "^tessaro"))
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "LINK_LIBRARIES")
        continue()
      endif()
      get_target_property(links ${current} ${property})
      if(links)
        list(APPEND todo ${links})
      endif()
    endforeach()
  endwhile()
  set(${out} ${kinds} PARENT_SCOPE)
endfunction()

# Every compiled target of the folders given (and those below them) reuses a host's header: the tests' when gtest comes
# with it, else the program's. A target without Qt (its flags differ) keeps its own plain compile.
function(tessaro_use_pch)
  if(NOT TESSARO_PCH)
    return()
  endif()
  # The folders below the roots given, at any depth.
  set(dirs "")
  get_property(todo DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(todo)
    list(POP_FRONT todo dir)
    foreach(root IN LISTS ARGN)
      if(dir MATCHES "^${CMAKE_SOURCE_DIR}/${root}(/|$)")
        list(APPEND dirs ${dir})
        break()
      endif()
    endforeach()
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND todo ${below})
  endwhile()
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$" OR target MATCHES "^tessaro_pch")
        continue()
      endif()
      tessaro_link_kinds(${target} kinds)
      if(NOT "qt" IN_LIST kinds)
        continue()
      endif()
      if("gtest" IN_LIST kinds)
        target_precompile_headers(${target} REUSE_FROM tessaro_pch_tests)
      else()
        target_precompile_headers(${target} REUSE_FROM tessaro_pch)
      endif()
    endforeach()
  endforeach()
endfunction()
