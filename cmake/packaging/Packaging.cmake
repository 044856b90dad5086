# Install layout and the two Debian packages that scripts/package makes with `cpack -G DEB`:
#   tessaro            the window program and tessaro-cli, their man pages, desktop entry and icon
#   tessaro-testbench  tessaro-pack, mirvalt-emu, dfu-sim and tessaro-testserver, with man pages
# Every path is relative to the install prefix (/usr in the packages).

set(_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(_docdir share/doc) # + package name: Debian wants the package's own folder
set(_outputs "")

# Directories the install creates get fixed permissions, whatever the umask of the packager.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

# scripts/package builds just the packaged programs; installing must not build the whole tree
# (tests and benchmarks) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_programs tessaro tessaro-cli)
set(_bench_tools tessaro-pack mirvalt-emu dfu-sim tessaro-testserver)

# Man pages: the troff source under docs/man is the only copy; the packages carry it gzipped
# without a time stamp, so two builds give the same bytes.
function(_tessaro_man page component)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  set(zipped ${_pkg_out}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${zipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_out}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${zipped}
    DEPENDS ${source}
    VERBATIM)
  install(FILES ${zipped} DESTINATION share/man/man1 COMPONENT ${component})
  set(_outputs ${_outputs} ${zipped} PARENT_SCOPE)
endfunction()

# The licence: LICENSE at the top of the tree, wrapped in Debian's machine-readable form.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
string(STRIP "${_license}" _license)
string(REGEX REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REGEX REPLACE "\n" "\n " _license "${_license}")
file(
  WRITE ${_pkg_out}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Tessaro\n\n"
  "Files: *\n"
  "Copyright: 2026 Tessaro developers\n"
  "License: Expat\n "
  "${_license}\n")

configure_file(${_pkg_src}/changelog.in ${_pkg_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_pkg_out}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${_pkg_out}/changelog ${_pkg_out}/changelog.gz
  DEPENDS ${_pkg_out}/changelog
  VERBATIM)
list(APPEND _outputs ${_pkg_out}/changelog.gz)

# Each package: its programs with their man pages, and its own copy of the licence and changelog.
set(_components tessaro testbench)
set(_component_packages tessaro tessaro-testbench)
set(_component_programs _programs _bench_tools)
foreach(component package programs IN ZIP_LISTS _components _component_packages _component_programs)
  foreach(target IN LISTS ${programs})
    install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT ${component})
    _tessaro_man(${target} ${component})
  endforeach()
  install(FILES ${_pkg_out}/copyright ${_pkg_out}/changelog.gz DESTINATION ${_docdir}/${package}
          COMPONENT ${component})
endforeach()

install(FILES ${_pkg_src}/tessaro.desktop DESTINATION share/applications COMPONENT tessaro)
install(FILES ${_pkg_src}/tessaro.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT tessaro)

# The icon's bitmap sizes are rendered from the SVG; without the renderer the build still works
# and only an install of the program refuses to go on.
find_program(TESSARO_RSVG_CONVERT rsvg-convert)
if(TESSARO_RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${_pkg_out}/icons/${size}/tessaro.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_out}/icons/${size}
      COMMAND ${TESSARO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${_pkg_src}/tessaro.svg
      DEPENDS ${_pkg_src}/tessaro.svg
      VERBATIM)
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT tessaro)
    list(APPEND _outputs ${png})
  endforeach()
else()
  install(CODE "message(FATAL_ERROR \"rsvg-convert (librsvg2-bin) is needed to render the icon\")"
          COMPONENT tessaro)
endif()

add_custom_target(tessaro_install_files ALL DEPENDS ${_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaro developers")
set(CPACK_PACKAGE_CONTACT "Tessaro developers <tessaro@veltrona.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tessaro testbench)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tessaro)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Library dependencies come from dpkg-shlibdeps; the DFU tool is a program and Qt's Russian texts
# are data the windows load, so those two are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TESSARO_PACKAGE_NAME tessaro)
set(CPACK_DEBIAN_TESSARO_PACKAGE_DEPENDS "dfu-util, qt6-translations-l10n")
set(CPACK_DEBIAN_TESSARO_DESCRIPTION
    "firmware updater for Veltrona fiscal cash registers
Tessaro fetches the maker's firmware catalogue, downloads and decrypts the
chosen package, backs up the register's settings tables, flashes the
bootloader and firmware over USB DFU or XModem, restores the settings and
reports each step to the maker's support service. It comes as a window
program (tessaro) and a terminal program for scripted use (tessaro-cli).")
set(CPACK_DEBIAN_TESTBENCH_PACKAGE_NAME tessaro-testbench)
set(CPACK_DEBIAN_TESTBENCH_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TESTBENCH_PACKAGE_RECOMMENDS tessaro)
set(CPACK_DEBIAN_TESTBENCH_DESCRIPTION
    "stand-ins for rehearsing a Tessaro update without a device
The tools a service desk uses to try an update before meeting a real cash
register: tessaro-pack builds and inspects firmware packages, mirvalt-emu
creates virtual registers, dfu-sim flashes them as the DFU tool would, and
tessaro-testserver serves a catalogue, a package and the support services on
the loopback interface.")
include(CPack)
