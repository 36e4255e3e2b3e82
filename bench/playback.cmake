# File playback's per-tick pose (a file stage's sampling and kinematics) beside the walking
# performers' pose, the stage every server streams by default.
trelm_add_benchmark(playback_bench SOURCES playback_bench.cpp allocation_counter.cpp
  LIBRARIES lumbrel_engine
  DEFINITIONS TRELM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
