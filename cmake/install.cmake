# What `cmake --install <build> [--prefix P]` puts where a user looks for
# it: the programs in P/bin and a manual page for each in
# P/share/man/man1.  Included from the top CMakeLists.txt after the program
# folders, so that the targets exist.
include(GNUInstallDirs)

install(TARGETS OLVDUPDT OLVDCNVT OLVDXREF olvd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB olvd_manual_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../docs/man/*.1)
install(FILES ${olvd_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
