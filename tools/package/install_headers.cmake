# Run by `cmake --install` after the headers are copied: rewrites each
# installed header's includes of the project's folders ("rtree/rtree.h") into
# the installed form (<stsketch/rtree/rtree.h>), so that a user's include path
# holds only the folder above stsketch/.
#
#   STSKETCH_HEADER_DIR  the installed <include>/stsketch
#   STSKETCH_FOLDERS     the folders whose headers are installed
list(JOIN STSKETCH_FOLDERS "|" folders)
file(GLOB_RECURSE headers "${STSKETCH_HEADER_DIR}/*.h")
foreach(header ${headers})
  file(READ "${header}" text)
  string(REGEX REPLACE "#include \"((${folders})/[^\"]+)\"" "#include <stsketch/\\1>" rewritten
         "${text}")
  if(NOT rewritten STREQUAL text)
    file(WRITE "${header}" "${rewritten}")
  endif()
endforeach()
