# What `cmake --install` puts under a prefix: the engine library with its header and pkg-config
# file, the platform library it needs, the programs and the request driver. Installed libraries find
# each other in their own folder, programs find them in the library folder beside theirs, so the
# tree works wherever it is copied to.
include(GNUInstallDirs)

file(RELATIVE_PATH QV_BIN_TO_LIB /qv/${CMAKE_INSTALL_BINDIR} /qv/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH QV_PKGCONFIG_TO_PREFIX /qv/${CMAKE_INSTALL_LIBDIR}/pkgconfig /qv)
string(REGEX REPLACE "/$" "" QV_PKGCONFIG_TO_PREFIX "${QV_PKGCONFIG_TO_PREFIX}")

set_target_properties(qvPlatform PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
foreach(library qvLocal qvPlatform)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
foreach(program qvService qvClock qvRequest)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${QV_BIN_TO_LIB}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Nothing outside the engine links the platform library itself: no development link for it.
install(TARGETS qvPlatform LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
if(TARGET qvLocal)
  install(TARGETS qvLocal
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/qvLocal.pc.in ${PROJECT_BINARY_DIR}/qvLocal.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qvLocal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
