# Saving and opening takes of 1, 10 and 60 minutes: file size, memory and speed beside a
# plain write and a plain parse of the same bytes.
trelm_add_benchmark(scene_file_bench SOURCES scene_file_bench.cpp allocation_counter.cpp
  LIBRARIES orhost_scene_files trelm_rapidjson)
