# One whole sample of the optical device (sampling, evaluation, keying) in a stepped host
# against an in-process stepped server, beside a flat copy of the same values. The device is
# linked statically, as tests/device does, so its phases can be called one by one.
if(TARGET trelm_device AND TARGET trelm_reader AND TARGET fbsdk AND TARGET lumbrel_engine)
  add_executable(sample_bench ${CMAKE_CURRENT_LIST_DIR}/sample_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp)
  target_link_libraries(sample_bench PRIVATE trelm_device trelm_reader orhost_headless trelm_plugin_names lumbrel_engine benchmark::benchmark)
endif()
