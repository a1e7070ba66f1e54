# The main build's side of the fuzz targets: each source is compiled with g++ and the plain
# driver of replay.cpp (no libFuzzer, no sanitizers), and a test feeds it its seeds once, so the
# targets keep building and keep accepting their corpus between fuzzing runs.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

add_library(moonwake_fuzz_replay OBJECT ${CMAKE_CURRENT_LIST_DIR}/replay.cpp)

foreach(name ${MOONWAKE_FUZZ_TARGETS})
  add_executable(fuzz_${name}_replay ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp $<TARGET_OBJECTS:moonwake_fuzz_replay>)
  target_link_libraries(fuzz_${name}_replay PRIVATE moonwake_host moonwake_desktop)
  add_test(NAME fuzz_seeds.${name} COMMAND fuzz_${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  # http_frame's engine listens on a free loopback port of its own and reads no outside service.
  set_tests_properties(fuzz_seeds.${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${MOONWAKE_TEST_ENVIRONMENT}")
endforeach()
