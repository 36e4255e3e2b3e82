# The stream client's receive path and its per-frame reads on a large scene.
set(_client_src ${PROJECT_SOURCE_DIR}/platform/lumbrel/src)
add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp
  ${_client_src}/stream_decoder.cpp ${_client_src}/scene_index.cpp ${_client_src}/frame_exchange.cpp)
target_include_directories(client_bench PRIVATE ${_client_src})
target_link_libraries(client_bench PRIVATE TrelmLumbrelSDK_CPP lumbrel_wire lumbrel_engine benchmark::benchmark)
