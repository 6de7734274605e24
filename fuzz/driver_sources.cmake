# The fuzz targets' entry logic, compiled both into the libFuzzer programs
# (fuzz/CMakeLists.txt) and into the replay of saved findings in the test
# suite (tests/CMakeLists.txt).
set(PSREADER_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PSREADER_FUZZ_DRIVER_SOURCES
  ${PSREADER_FUZZ_DIR}/fuzz_source.cpp
  ${PSREADER_FUZZ_DIR}/fuzz_player.cpp
  ${PSREADER_FUZZ_DIR}/fuzz_targets.cpp)
set(PSREADER_FUZZ_TARGETS play index preview source)
