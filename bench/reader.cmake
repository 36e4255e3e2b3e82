# The reader's per-sample path: SampleFrame on a large scene from an in-process server.
if(TARGET trelm_reader AND TARGET lumbrel_engine)
  add_executable(reader_bench ${CMAKE_CURRENT_LIST_DIR}/reader_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp)
  target_link_libraries(reader_bench PRIVATE trelm_reader orhost_headless lumbrel_engine benchmark::benchmark)
endif()
