# dulo_windows_resources(TARGET NAME MANIFEST): links the icon, a version
# block naming NAME.exe and MANIFEST (a file in platform/windows/resources)
# into the Windows program TARGET, one of the programs that ship, and strips
# it in a release build.
function(dulo_windows_resources target name manifest)
  set(_resources ${PROJECT_SOURCE_DIR}/platform/windows/resources)
  set(DULO_RC_NAME ${name})
  set(DULO_RC_ICON ${_resources}/dulo.ico)
  set(DULO_RC_MANIFEST ${_resources}/${manifest})
  set(_rc ${PROJECT_BINARY_DIR}/generated/resources/${name}.rc)
  configure_file(${_resources}/program.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  # windres does not see through the included files: a new icon or manifest
  # must relink the program.
  set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS "${DULO_RC_ICON};${DULO_RC_MANIFEST}")
  # The static runtime and C++ library bring their debug sections and symbols
  # along (hundreds of KB), which the program a user runs has no use for.
  if(CMAKE_STRIP AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_STRIP} $<TARGET_FILE:${target}> VERBATIM)
  endif()
endfunction()
