# cmake -DMANIFEST=FILE -DROOT=DIR -DWORK=DIR -P CheckLayersTest.cmake
# The check itself: on a copy of the sources it passes, and once a stray include is planted in a
# library's file, a header is included that no library lists, files are made to include each
# other, or a library links one above it, it fails and names them.
cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST OR NOT ROOT OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=FILE -DROOT=DIR -DWORK=DIR -P CheckLayersTest.cmake")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake)

function(run_check copy result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${MANIFEST} -DROOT=${copy} -P ${check}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

function(fresh_copy copy)
  file(REMOVE_RECURSE ${copy})
  file(MAKE_DIRECTORY ${copy})
  file(COPY ${ROOT}/src ${ROOT}/tools DESTINATION ${copy})
endfunction()

# The copy as it is: the check passes.
set(copy ${WORK}/copy)
fresh_copy(${copy})
run_check(${copy} status out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the unchanged copy fails the check:\n${out}")
endif()

# The settings tables reach up into the workflow: refused, with the file and the include named.
file(APPEND ${copy}/src/tables/devicelock.cpp "#include \"app/mainworkflow.h\"\n")
run_check(${copy} status out)
if(status EQUAL 0)
  message(FATAL_ERROR "a stray include of app/mainworkflow.h in src/tables/devicelock.cpp passed the check:\n${out}")
endif()
if(NOT out MATCHES "src/tables/devicelock\\.cpp: includes \"app/mainworkflow\\.h\" of tessaro_app")
  message(FATAL_ERROR "the check failed without naming the stray include:\n${out}")
endif()

# A header that no library lists is refused wherever it sits, and every stray include is named.
fresh_copy(${copy})
file(WRITE ${copy}/src/window/stray.h "#pragma once\n")
file(APPEND ${copy}/src/util/clock.cpp "#include \"../window/stray.h\"\n")
file(APPEND ${copy}/src/net/httpclient.cpp "#include \"cli/clirun.h\"\n")
run_check(${copy} status out)
if(status EQUAL 0 OR NOT out MATCHES "src/net/httpclient\\.cpp: includes \"cli/clirun\\.h\" of tessaro_cli"
   OR NOT out MATCHES "src/util/clock\\.cpp: includes \"\\.\\./window/stray\\.h\", which no library lists")
  message(FATAL_ERROR "the check missed a stray include:\n${out}")
endif()
# Files that reach each other through their includes are refused, and each cycle is named: two
# files whose sources include each other's headers, and three that go round through a header.
fresh_copy(${copy})
file(APPEND ${copy}/src/log/logfile.cpp "#include \"log/logsettings.h\"\n")
file(APPEND ${copy}/src/util/sha256.cpp "#include \"util/jsonread.h\"\n")
run_check(${copy} status out)
set(pair "src/log/logfile -> src/log/logsettings -> src/log/logfile|src/log/logsettings -> src/log/logfile -> src/log/logsettings")
set(three "src/util/jsonread -> src/util/fileio -> src/util/sha256 -> src/util/jsonread"
          "src/util/fileio -> src/util/sha256 -> src/util/jsonread -> src/util/fileio"
          "src/util/sha256 -> src/util/jsonread -> src/util/fileio -> src/util/sha256")
list(JOIN three "|" three)
if(status EQUAL 0 OR NOT out MATCHES "include cycle: (${pair})\n" OR NOT out MATCHES "include cycle: (${three})\n")
  message(FATAL_ERROR "the check missed an include cycle:\n${out}")
endif()
# A library that links one above it is refused even where no file includes it yet.
fresh_copy(${copy})
file(READ ${MANIFEST} manifest)
string(REGEX REPLACE "\ntarget tessaro_tables ([^\n]*)\n" "\ntarget tessaro_tables \\1,tessaro_app\n" upward "${manifest}")
if(upward STREQUAL manifest)
  message(FATAL_ERROR "the manifest has no link line of tessaro_tables to plant an upward link in")
endif()
file(WRITE ${WORK}/upward-manifest.txt "${upward}")
execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${WORK}/upward-manifest.txt -DROOT=${copy} -P ${check}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "tessaro_tables links tessaro_app, which is not below it")
  message(FATAL_ERROR "the check missed an upward link:\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the check passes the unchanged copy and fails each planted include, cycle and upward link")
