# Adds every immediate subfolder of DIR that holds a CMakeLists.txt, in a fixed order.
# Subfolders named in TESSARO_ORDER_<DIR> come first (dependencies before dependents).
function(tessaro_add_subdirs dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  set(ordered util log net device package tables telemetry app ui cli)
  set(result "")
  foreach(name IN LISTS ordered)
    if(name IN_LIST children)
      list(APPEND result ${name})
    endif()
  endforeach()
  foreach(name IN LISTS children)
    if(NOT name IN_LIST result)
      list(APPEND result ${name})
    endif()
  endforeach()
  foreach(name IN LISTS result)
    if(name STREQUAL "support" AND dir STREQUAL "tests")
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${name}/CMakeLists.txt)
      add_subdirectory(${dir}/${name})
    endif()
  endforeach()
endfunction()

# tessaro_add_test(NAME name [OWN_MAIN] SOURCES ... LIBS ...)
# One test binary per module; every test runs with its settings, data and TEMP folders in a
# private temporary directory (see tests/support/sandbox.cpp) and the offscreen Qt platform.
# OWN_MAIN: the sources bring main() (window tests, which need a QApplication).
function(tessaro_add_test)
  cmake_parse_arguments(T "OWN_MAIN" "NAME" "SOURCES;LIBS" ${ARGN})
  # A source named but not written yet is left out with a warning, so a module under work in a
  # shared tree never stops the others from configuring.
  set(present "")
  foreach(src IN LISTS T_SOURCES)
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(EXISTS ${path})
      list(APPEND present ${src})
    else()
      message(WARNING "${T_NAME}: ${src} is missing and left out")
    endif()
  endforeach()
  add_executable(${T_NAME} ${present})
  if(T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE tessaro_testsupport ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE tessaro_testmain ${T_LIBS})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    # One variable per property: a list value here would be cut at its first ';' by the discovery.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "TESSARO_BUILD_DIR=set:${CMAKE_BINARY_DIR}"
               TIMEOUT 300)
endfunction()
