# Start, binding and Shutdown of the optical device on big scenes (many unlabeled slots, a
# deep bone chain) beside the host's own cost of the objects they make. The device is linked
# statically, as tests/device does.
if(TARGET trelm_device AND TARGET trelm_reader AND TARGET fbsdk AND TARGET lumbrel_engine)
  add_executable(scene_bench ${CMAKE_CURRENT_LIST_DIR}/scene_bench.cpp)
  target_link_libraries(scene_bench PRIVATE trelm_device trelm_reader orhost_headless trelm_plugin_names lumbrel_engine benchmark::benchmark)
endif()
