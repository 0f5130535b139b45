# What `cmake --install` puts under a prefix: the engine library with its header and pkg-config
# file, the platform library it needs, the programs and the request driver. Installed libraries find
# each other in their own folder, programs find them in the library folder beside theirs, so the
# tree works wherever it is copied to.
include(GNUInstallDirs)

file(RELATIVE_PATH QV_BIN_TO_LIB /qv/${CMAKE_INSTALL_BINDIR} /qv/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH QV_PKGCONFIG_TO_PREFIX /qv/${CMAKE_INSTALL_LIBDIR}/pkgconfig /qv)
string(REGEX REPLACE "/$" "" QV_PKGCONFIG_TO_PREFIX "${QV_PKGCONFIG_TO_PREFIX}")

set_target_properties(qvPlatform PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# A target that sets its own run path keeps it.
function(qv_default_install_rpath target rpath)
  get_target_property(own ${target} INSTALL_RPATH)
  if(NOT own)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  endif()
endfunction()
foreach(library qvLocal qvLocal1 qvPlatform)
  if(TARGET ${library})
    qv_default_install_rpath(${library} "$ORIGIN")
  endif()
endforeach()
foreach(program qvService qvClock qvRequest)
  if(TARGET ${program})
    qv_default_install_rpath(${program} "$ORIGIN/${QV_BIN_TO_LIB}")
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
# The engine looks for its information library in its own folder.
if(TARGET qvLocal1)
  install(TARGETS qvLocal1 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
