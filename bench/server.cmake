# The server's send path: throughput and latency to the stream client beside raw loopback TCP.
add_executable(server_bench ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp)
target_link_libraries(server_bench PRIVATE TrelmLumbrelSDK_CPP lumbrel_wire lumbrel_engine trelm_asio benchmark::benchmark)
# Raw clients for bench/fanout.sh (many clients of one running server, by hand).
add_executable(fanout_bench ${CMAKE_CURRENT_LIST_DIR}/fanout_bench.cpp)
target_link_libraries(fanout_bench PRIVATE lumbrel_wire trelm_asio Threads::Threads)
