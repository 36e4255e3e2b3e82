# Saving and opening takes of 1, 10 and 60 minutes: file size, memory and speed beside a
# plain write and a plain parse of the same bytes.
if(TARGET fbsdk)
  add_executable(scene_bench ${CMAKE_CURRENT_LIST_DIR}/scene_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp)
  target_link_libraries(scene_bench PRIVATE fbsdk trelm_rapidjson benchmark::benchmark)
endif()
