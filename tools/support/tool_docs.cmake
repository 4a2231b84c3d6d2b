# What every installed tool brings besides its program: for a tool written as a shell
# script, its copy in the build tree with the version written in; for every tool, a man
# page made at build time by help2man (Debian package help2man) from its --help and
# --version, installed into man1. veska's own page, docs/veska.1, is written by hand.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(VESKA_HELP2MAN help2man)
if(NOT VESKA_HELP2MAN)
  message(STATUS "help2man not found (Debian package help2man): the tools' man pages are not made")
endif()

# The targets `make install` needs built besides the programs, added to veska_programs
# once the top folder has made it.
function(veska_install_needs target)
  set_property(GLOBAL APPEND PROPERTY VESKA_INSTALL_NEEDS ${target})
endfunction()

function(veska_attach_install_needs)
  get_property(needs GLOBAL PROPERTY VESKA_INSTALL_NEEDS)
  if(TARGET veska_programs AND needs)
    add_dependencies(veska_programs ${needs})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL veska_attach_install_needs)

# The man page of `tool`, whose program is `program` (a path, or the tool's target),
# with `summary` as the line of its NAME section.
function(veska_man_page tool program summary)
  if(NOT VESKA_HELP2MAN)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  if(TARGET ${program})
    set(run $<TARGET_FILE:${program}>)
  else()
    set(run ${program})
  endif()
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${VESKA_HELP2MAN} --no-info --name=${summary} --output=${page} ${run}
    DEPENDS ${program}
    COMMENT "Making the man page of ${tool}" VERBATIM)
  add_custom_target(${tool}-man ALL DEPENDS ${page})
  veska_install_needs(${tool}-man)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# A tool written as a shell script: `script` in the current source folder, copied into
# the current build folder with the version written in, installed from there.
function(veska_shell_tool script summary)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${script})
  set(stamp ${CMAKE_SOURCE_DIR}/tools/support/stamp_version.cmake)
  set(header ${CMAKE_BINARY_DIR}/generated/veska_version.hpp)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${script} -DOUTPUT=${copy}
            -DVERSION_HEADER=${header} -P ${stamp}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${header} ${stamp}
    COMMENT "" VERBATIM)
  add_custom_target(${script}-script ALL DEPENDS ${copy})
  add_dependencies(${script}-script veska_version)
  veska_install_needs(${script}-script)
  install(PROGRAMS ${copy} DESTINATION ${CMAKE_INSTALL_BINDIR})
  veska_man_page(${script} ${copy} ${summary})
  if(TARGET ${script}-man)
    # The page is made from the copy once it is written, never beside its writing.
    add_dependencies(${script}-man ${script}-script)
  endif()
endfunction()
