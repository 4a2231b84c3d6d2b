# Writes the version header: the project version, and the git description when the
# sources are a git checkout. The header is rewritten only when its text changes, so
# an unchanged checkout rebuilds nothing.
set(description "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --tags
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE description
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(description "")
  endif()
endif()
set(text "#pragma once\n// Generated at build time.\n#define VESKA_VERSION \"${PROJECT_VERSION}\"\n#define VESKA_GIT_DESCRIPTION \"${description}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
