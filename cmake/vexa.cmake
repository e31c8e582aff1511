# Helpers shared by every component's CMakeLists.txt.

set(VEXA_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
file(MAKE_DIRECTORY ${VEXA_BIN_DIR})

add_library(vexa_options INTERFACE)
target_include_directories(vexa_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(vexa_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Warnings are errors in both presets. Libraries outside the tree come in as system include folders
# (imported targets), so only our own code can trip this; a compiler false positive is silenced at the
# one line where it fires, with the reason beside it.
if(VEXA_WERROR)
  target_compile_options(vexa_options INTERFACE -Werror)
endif()
# mold links a sanitizer test program about six times faster than the default linker (ld.bfd), with
# less than half its CPU time: that matters on a small machine, where the many test programs' links are
# much of the build. Without mold (or with a compiler that cannot use it) the default linker links.
if(VEXA_USE_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold VEXA_HAVE_MOLD)
  if(VEXA_HAVE_MOLD)
    target_link_options(vexa_options INTERFACE -fuse-ld=mold)
  endif()
endif()
target_compile_definitions(vexa_options INTERFACE
  VEXA_VERSION="${PROJECT_VERSION}"
  VEXA_BUILD_PROFILE="${VEXA_BUILD_PROFILE}")
if(VEXA_SANITIZE)
  # Every undefined-behaviour check but the null and alignment ones. Those two share one record of
  # static data per pointer use, and AddressSanitizer pads each record as a global of its own: with
  # them a test program's data was 375 MB of its 640 MB and a build tree 34 GB; without them its code
  # is half and its data a sixth. A null pointer dereferenced still stops the program with its stack
  # (AddressSanitizer's fault report), and x86-64, the only target, loads misaligned data correctly.
  target_compile_options(vexa_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize=null,alignment -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Programs are linked with compressed debug sections (-gz): reports still name every file and line.
  # They are linked as position-dependent programs (-no-pie): a sanitizer program's dynamic relocations
  # are about a third of its size, so a whole tree takes about 13 GB less disk and links faster.
  target_link_options(vexa_options INTERFACE -fsanitize=address,undefined -gz -no-pie)
endif()

# vexa_add_library(NAME SOURCES ... [DEPS ...])
function(vexa_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC vexa_options ${A_DEPS})
endfunction()

# vexa_add_program(TARGET OUTPUT_NAME SOURCES ... [DEPS ...])
# Programs keep their Windows file names (vexa_service.exe, ...) so process lookups stay literal.
function(vexa_add_program name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options ${A_DEPS})
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${name})
  endif()
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT_NAME} SUFFIX ".exe"
    RUNTIME_OUTPUT_DIRECTORY ${VEXA_BIN_DIR})
endfunction()

# vexa_checked_area(NAME name PREFIX target-prefix SOURCE_ROOT folder INCLUDE_PREFIX text KIND text
#                   DECLARED_IN file [EXCLUDE regex] FOLDERS folder... [AREAS area...] [DEPS target...])
# One area of a program whose areas name the areas they may include: a library <PREFIX>_<NAME> of
# the sources under FOLDERS (relative to SOURCE_ROOT; EXCLUDE leaves sources out), linking the
# areas AREAS of the same program (which must be declared before) and the targets DEPS. A build
# step (cmake/check_includes.cmake) fails when one of its files includes a header under
# INCLUDE_PREFIX outside its own folders and AREAS' folders; KIND and DECLARED_IN name the area
# and where it is declared in that message.
function(vexa_checked_area)
  cmake_parse_arguments(A "" "NAME;PREFIX;SOURCE_ROOT;INCLUDE_PREFIX;KIND;DECLARED_IN;EXCLUDE" "FOLDERS;AREAS;DEPS"
                        ${ARGN})
  set(sources "")
  set(checked "")
  foreach(folder IN LISTS A_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${A_SOURCE_ROOT}/${folder}/*.cpp)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${A_SOURCE_ROOT}/${folder}/*.h)
    list(APPEND sources ${found})
    list(APPEND checked ${found} ${headers})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  set_property(GLOBAL PROPERTY ${A_PREFIX}_AREA_FOLDERS_${A_NAME} "${A_FOLDERS}")
  set(allowed "")
  set(area_targets "")
  foreach(area IN LISTS A_AREAS)
    get_property(area_folders GLOBAL PROPERTY ${A_PREFIX}_AREA_FOLDERS_${area})
    if(NOT area_folders)
      message(FATAL_ERROR "${A_KIND} ${A_NAME}: area ${area} is not declared before it")
    endif()
    list(APPEND allowed ${area_folders})
    list(APPEND area_targets ${A_PREFIX}_${area})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/include_check/${A_NAME}.stamp)
  string(REPLACE ";" "|" folders_arg "${A_FOLDERS}")
  string(REPLACE ";" "|" allowed_arg "${allowed}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DAREA=${A_NAME} "-DFOLDERS=${folders_arg}" "-DALLOWED=${allowed_arg}"
            -DSOURCE_ROOT=${A_SOURCE_ROOT} -DSTAMP=${stamp} -DPREFIX=${A_INCLUDE_PREFIX} "-DKIND=${A_KIND}"
            -DDECLARED_IN=${A_DECLARED_IN} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${checked} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${A_KIND} ${A_NAME}"
    VERBATIM)
  add_custom_target(${A_PREFIX}_${A_NAME}_includes DEPENDS ${stamp})
  vexa_add_library(${A_PREFIX}_${A_NAME}
    SOURCES ${sources}
    DEPS ${area_targets} ${A_DEPS})
  add_dependencies(${A_PREFIX}_${A_NAME} ${A_PREFIX}_${A_NAME}_includes)
endfunction()

# vexa_add_test(NAME LABEL label... SOURCES ... [DEPS ...] [E2E] [RUN_SERIAL] [RESOURCE_LOCK name])
# Unit tests carry their component's label; tests that start real programs also carry "e2e".
function(vexa_add_test name)
  cmake_parse_arguments(A "E2E;RUN_SERIAL" "RESOURCE_LOCK" "LABEL;SOURCES;DEPS" ${ARGN})
  if(NOT VEXA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VEXA_BIN_DIR="${VEXA_BIN_DIR}"
    VEXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(labels ${A_LABEL})
  if(A_E2E)
    list(APPEND labels e2e)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 300)
  # Discovery splits a list given in PROPERTIES, so a second label would be lost: a file CTest reads
  # after the discovered tests sets the whole list on them.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  # RESOURCE_LOCK names something the tests share with others holding the same lock (CTest never
  # runs two of them at once): "host_games" for tests that start games, which every service on the
  # machine sees, whatever its root.
  set(lock "")
  if(A_RESOURCE_LOCK)
    set(lock " RESOURCE_LOCK ${A_RESOURCE_LOCK}")
  endif()
  # RUN_SERIAL: tests that no other test may run beside (what they start is seen machine-wide).
  if(A_RUN_SERIAL)
    set(lock "${lock} RUN_SERIAL TRUE")
  endif()
  file(WRITE ${labels_file}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"${lock})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# vexa_add_fuzzer(NAME LABEL label SOURCES ... [DEPS ...] [CORPUS dir])
# Each source defines LLVMFuzzerTestOneInput. g++ builds it into the replay-and-mutate driver,
# which CTest runs for VEXA_FUZZ_SECONDS over the seed corpus.
function(vexa_add_fuzzer name)
  cmake_parse_arguments(A "" "LABEL;CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT VEXA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options vexa_fuzz_driver ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  add_test(NAME ${name} COMMAND ${name} --seconds ${VEXA_FUZZ_SECONDS} ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL};fuzz" TIMEOUT 300)
endfunction()

# vexa_add_bench(NAME SOURCES ... [DEPS ...])
function(vexa_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VEXA_BUILD_BENCH)
    return()
  endif()
  if(NOT VEXA_BENCH_LINK)
    # Compiled, not linked: the build still fails on a benchmark that no longer compiles.
    add_library(${name} OBJECT ${A_SOURCES})
    target_link_libraries(${name} PRIVATE vexa_options ${A_DEPS} benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vexa_options ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
