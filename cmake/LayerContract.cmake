# The layer contract: a target's link line names every project library whose headers its sources
# include, so the link lines are the true map of who uses whom. At configure time the targets of
# src/ and tools/ are written to a manifest (their sources and their own link lines, nothing
# inherited); cmake/CheckLayers.cmake then compares each source file's includes with it.

# The folders whose targets are held to the contract.
set(TESSARO_CONTRACT_DIRS
    src/util src/log src/net src/trust src/device src/device/virtual src/package src/tables src/telemetry src/app
    src/certificate src/ui src/window src/cli
    tools/dfu-sim tools/mirvalt-emu tools/tessaro-pack tools/tessaro-testserver tools/ui-gallery)

# The layers from the bottom up (docs/architecture.md's table): a library links only libraries
# listed before it here. The programs and tools, on top, are not listed and may link any.
set(TESSARO_LAYERS
    tessaro_version tessaro_util tessaro_log tessaro_net tessaro_trust tessaro_trustsigning tessaro_device
    tessaro_device_virtual tessaro_packagecrypto tessaro_package tessaro_tables tessaro_telemetry tessaro_app
    tessaro_certificate tessaro_ui tessaro_cli tessaro_mainform)

# Writes the manifest: a "layers A,B,..." line (TESSARO_LAYERS), "target NAME LINKS" lines, each followed by its "source PATH" lines
# (paths from the source root), and "generated INCLUDE TARGET" for headers the build makes.
function(tessaro_write_layer_manifest file)
  list(JOIN TESSARO_LAYERS "," layers)
  set(text "layers ${layers}\ngenerated tessaro/version.h tessaro_version\n")
  foreach(dir IN LISTS TESSARO_CONTRACT_DIRS)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      # Only the project's own libraries matter here; a link expression is taken by its name.
      set(own "")
      foreach(link IN LISTS links)
        if(link MATCHES "^tessaro_")
          list(APPEND own ${link})
        endif()
      endforeach()
      list(JOIN own "," own)
      string(APPEND text "target ${target} ${own}\n")
      get_target_property(sourceDir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        if(NOT IS_ABSOLUTE ${source})
          set(source ${sourceDir}/${source})
        endif()
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
        if(NOT relative MATCHES "^\\.\\.")
          string(APPEND text "source ${relative}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# The check over this tree, and the check's own test: a stray include planted in a copy must fail.
function(tessaro_add_layer_tests manifest)
  add_test(NAME LayerContract.IncludesMatchTheLinkLines
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DROOT=${CMAKE_SOURCE_DIR} -P
                   ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
  add_test(NAME LayerContract.AStrayIncludeFailsTheCheck
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DROOT=${CMAKE_SOURCE_DIR}
                   -DWORK=${CMAKE_BINARY_DIR}/layer-contract-test -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayersTest.cmake)
endfunction()
