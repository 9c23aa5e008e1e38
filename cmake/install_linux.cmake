# Where `cmake --install` puts the Linux program and its manual pages: the
# README's recipe (under ~/.local) and the Debian package (under /usr, by
# packaging/debian/rules, which adds the copyright and changelogs) both
# install through these rules.
include(GNUInstallDirs)
# Folders made at install time get these modes whatever the umask, so the
# .deb comes out the same on any machine.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS quorvath RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages are kept compressed, without a time stamp (gzip -n), so that a
# rebuild gives the same bytes.
set(COMPRESSED_PAGES)
foreach(page man/man1/quorvath.1 man/ja/man1/quorvath.1)
  set(compressed ${CMAKE_BINARY_DIR}/${page}.gz)
  get_filename_component(compressed_dir ${compressed} DIRECTORY)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND COMPRESSED_PAGES ${compressed})
endforeach()
add_custom_target(compressed_pages ALL DEPENDS ${COMPRESSED_PAGES})
install(FILES ${CMAKE_BINARY_DIR}/man/man1/quorvath.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/ja/man1/quorvath.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(FILES README.ja.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
