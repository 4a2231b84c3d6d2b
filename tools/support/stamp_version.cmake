# Copies a tool written as a shell script into the build tree with the version every
# VESKA program reports written in place of @VESKA_VERSION@: the project's version, with
# the git description of the checkout in brackets when there is one. Run as
#   cmake -DINPUT=script -DOUTPUT=copy -DVERSION_HEADER=veska_version.hpp -P stamp_version.cmake
# The copy is rewritten only when its text changes, so an unchanged checkout rebuilds
# nothing after it.
file(STRINGS "${VERSION_HEADER}" version_line REGEX "^#define VESKA_VERSION ")
file(STRINGS "${VERSION_HEADER}" description_line REGEX "^#define VESKA_GIT_DESCRIPTION ")
string(REGEX REPLACE "^#define VESKA_VERSION \"(.*)\"$" "\\1" version "${version_line}")
string(REGEX REPLACE "^#define VESKA_GIT_DESCRIPTION \"(.*)\"$" "\\1" description "${description_line}")
if(NOT description STREQUAL "")
  string(APPEND version " (${description})")
endif()
# The script holds the version in single quotes: a quote in a tag name is closed,
# escaped and opened again.
string(REPLACE "'" "'\\''" version "${version}")

file(READ "${INPUT}" text)
string(REPLACE "@VESKA_VERSION@" "${version}" text "${text}")
file(WRITE "${OUTPUT}.new" "${text}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
file(CHMOD "${OUTPUT}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
     WORLD_EXECUTE)
