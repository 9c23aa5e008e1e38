# The Windows program's own build: one static exe whose DLLs other than
# KnownDLLs bind late, its icon, version resource and manifest, and what the
# zip (CPack) and the installer (scripts/lib/make-msi.sh) are made from.
# One exe with nothing beside it: the runtimes and zlib go in. No link time
# in the PE header, so the same source gives the same bytes.
target_link_options(quorvath PRIVATE -static -static-libgcc -static-libstdc++
  -Wl,--no-insert-timestamp -s)
# Windows looks for a DLL that is not one of its KnownDLLs in the exe's own
# folder first, so a bcrypt.dll, crypt32.dll or secur32.dll planted beside
# the unpacked zip would run inside the program. These bind at their first call
# instead, after main() has limited the search to System32; the delay-load
# import libraries stand in, under the same names, for the ordinary ones
# that libcurl asks for.
find_program(MINGW_NM ${TOOLCHAIN_PREFIX}-nm REQUIRED)
find_program(MINGW_DLLTOOL ${TOOLCHAIN_PREFIX}-dlltool REQUIRED)
set(DELAY_IMPORT_DIR ${CMAKE_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${DELAY_IMPORT_DIR})
set(DELAY_IMPORT_LIBS)
foreach(dll bcrypt crypt32 secur32)
  find_file(${dll}_IMPORT_LIB lib${dll}.a PATHS /usr/${TOOLCHAIN_PREFIX}/lib NO_DEFAULT_PATH
    REQUIRED)
  add_custom_command(OUTPUT ${DELAY_IMPORT_DIR}/lib${dll}.a
    COMMAND ${CMAKE_COMMAND} -DNM=${MINGW_NM} -DDLLTOOL=${MINGW_DLLTOOL}
      -DIMPORT_LIB=${${dll}_IMPORT_LIB} -DDLL=${dll}.dll -DOUTPUT=${DELAY_IMPORT_DIR}/lib${dll}.a
      -P ${PROJECT_SOURCE_DIR}/cmake/delay_import.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/delay_import.cmake VERBATIM)
  list(APPEND DELAY_IMPORT_LIBS ${DELAY_IMPORT_DIR}/lib${dll}.a)
endforeach()
add_custom_target(delay_import_libs DEPENDS ${DELAY_IMPORT_LIBS})
add_dependencies(quorvath delay_import_libs)
# Named relative to the build folder, where the link runs: the linker orders
# the import tables by the libraries' paths as given, so an absolute one
# would make the exe depend on where the tree was built.
file(RELATIVE_PATH delay_import_from_build ${CMAKE_CURRENT_BINARY_DIR} ${DELAY_IMPORT_DIR})
target_link_options(quorvath BEFORE PRIVATE -L${delay_import_from_build})
# The icon (drawn in an SVG file that the team edits), the version resource
# and the manifest.
enable_language(RC)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(QUORVATH_ICON ${CMAKE_BINARY_DIR}/quorvath.ico)
set(QUORVATH_MANIFEST ${CMAKE_BINARY_DIR}/quorvath.manifest)
set(ICON_SOURCE ${PROJECT_SOURCE_DIR}/packaging/windows/quorvath-icon.svg)
set(ICON_PNGS)
foreach(size 16 24 32 48)
  add_custom_command(OUTPUT icon-${size}.png
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o icon-${size}.png ${ICON_SOURCE}
    DEPENDS ${ICON_SOURCE} VERBATIM)
  list(APPEND ICON_PNGS icon-${size}.png)
endforeach()
add_custom_command(OUTPUT icon-256.png
  COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o icon-256.png ${ICON_SOURCE}
  DEPENDS ${ICON_SOURCE} VERBATIM)
add_custom_command(OUTPUT ${QUORVATH_ICON}
  COMMAND ${ICOTOOL} -c -o ${QUORVATH_ICON} ${ICON_PNGS} -r icon-256.png
  DEPENDS ${ICON_PNGS} icon-256.png VERBATIM)
configure_file(packaging/windows/quorvath.manifest.in ${QUORVATH_MANIFEST} @ONLY)
configure_file(packaging/windows/quorvath.rc.in ${CMAKE_BINARY_DIR}/quorvath.rc @ONLY)
target_sources(quorvath PRIVATE ${CMAKE_BINARY_DIR}/quorvath.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/quorvath.rc PROPERTIES
  OBJECT_DEPENDS "${QUORVATH_ICON};${QUORVATH_MANIFEST}")
# `cpack` (scripts/build-windows.sh) makes quorvath-<version>-windows-x64.zip:
# the exe, a short read-me for learners, and the licence notices of what
# is built into the exe, at the zip's top.
install(TARGETS quorvath RUNTIME DESTINATION .)
install(FILES packaging/windows/README.txt README.ja.md DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
install(DIRECTORY ${QUORVATH_WINDOWS_PREFIX}/licenses/ DESTINATION licenses)
# The installer's source (scripts/build-windows.sh runs wixl on it). Debian
# 12's wixl crashes on any text outside ASCII in the installer's database,
# so the shortcut has the program's plain name.
# scripts/lib/make-msi.sh runs wixl where the files stand as the zip holds
# them, so the sources are named as in the zip.
set(QUORVATH_SHORTCUT_NAME Quorvath)
# The installer's version, and with it its product code: only a test that
# installs an older installer before this one sets it to something else.
set(QUORVATH_MSI_VERSION ${PROJECT_VERSION} CACHE STRING "The installer's version (tests only)")
set(QUORVATH_UPGRADE_CODE 6F1C7E3A-2B94-4D0E-9C55-0A8E3B7D4F21)
string(UUID QUORVATH_PRODUCT_CODE NAMESPACE ${QUORVATH_UPGRADE_CODE}
  NAME "Quorvath ${QUORVATH_MSI_VERSION}" TYPE SHA1 UPPER)
file(GLOB license_files ${QUORVATH_WINDOWS_PREFIX}/licenses/*.txt)
list(SORT license_files)
set(QUORVATH_LICENSE_FILES)
foreach(license ${license_files})
  get_filename_component(name ${license} NAME)
  string(MAKE_C_IDENTIFIER "License_${name}" id)
  string(APPEND QUORVATH_LICENSE_FILES
    "                <File Id=\"${id}\" Name=\"${name}\" Source=\"licenses/${name}\"/>\n")
endforeach()
configure_file(packaging/windows/quorvath.wxs.in ${CMAKE_BINARY_DIR}/quorvath.wxs @ONLY)
set(CPACK_GENERATOR ZIP)
# The files at the zip's top: Explorer's "Extract All" already puts them in
# a folder named after the zip, the one the read-mes name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_FILE_NAME quorvath-${PROJECT_VERSION}-windows-x64)
include(CPack)
