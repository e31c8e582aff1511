# Fails when a file of an area includes a header of another area that the area does not declare as
# a dependency. Run by the build for each area of the service (vexa_service_area in
# service/vexa-service/CMakeLists.txt) and of the desktop program (vexa_app_area in
# src/CMakeLists.txt):
#   cmake -DAREA=<name> -DFOLDERS=<a|b> -DALLOWED=<c|d> -DSOURCE_ROOT=<src> -DSTAMP=<file>
#         -DPREFIX=<checked include prefix> -DKIND=<what an area is called> -DDECLARED_IN=<file>
#         -P check_includes.cmake
# Only includes that begin with PREFIX ("service/vexa-service/src/", "src/") are checked: what
# follows it must begin with one of the area's own folders or of the folders of ALLOWED.
string(REPLACE "|" ";" own "${FOLDERS}")
string(REPLACE "|" ";" others "${ALLOWED}")
set(allowed ${own} ${others})
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" prefix_pattern "${PREFIX}")
set(failures "")
foreach(folder IN LISTS own)
  file(GLOB_RECURSE files "${SOURCE_ROOT}/${folder}/*.h" "${SOURCE_ROOT}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^#include \"${prefix_pattern}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"${prefix_pattern}(.*)\".*$" "\\1" included "${line}")
      set(ok FALSE)
      foreach(area_folder IN LISTS allowed)
        string(LENGTH "${area_folder}/" prefix_length)
        string(SUBSTRING "${included}" 0 ${prefix_length} prefix)
        if(prefix STREQUAL "${area_folder}/")
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        file(RELATIVE_PATH shown "${SOURCE_ROOT}" "${file}")
        string(APPEND failures "  ${shown} includes ${included}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${KIND} ${AREA} includes headers of areas it does not depend on:\n${failures}"
                      "Declare the dependency in ${DECLARED_IN}, or move the shared piece down.")
endif()
file(WRITE "${STAMP}" "")
