# tessaro_add_test(NAME name [OWN_MAIN] SOURCES ... LIBS ...)
# One test binary per module; every test runs with its settings, data and TEMP folders in a
# private temporary directory (see tests/support/sandbox.cpp) and the offscreen Qt platform.
# OWN_MAIN: the sources bring main() (window tests, which need a QApplication).
function(tessaro_add_test)
  cmake_parse_arguments(T "OWN_MAIN" "NAME" "SOURCES;LIBS" ${ARGN})
  # A source named but missing stops the configure: a test left out quietly is a test not run.
  foreach(src IN LISTS T_SOURCES)
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${T_NAME}: the source ${src} does not exist")
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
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
