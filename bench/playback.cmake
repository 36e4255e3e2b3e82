# File playback's per-tick pose (a file stage's sampling and kinematics) beside the walking
# performers' pose, the stage every server streams by default.
add_executable(playback_bench ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp)
target_link_libraries(playback_bench PRIVATE lumbrel_engine benchmark::benchmark)
target_compile_definitions(playback_bench PRIVATE TRELM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
