# The server's send path: throughput and latency to the stream client beside raw loopback TCP.
trelm_add_benchmark(server_bench SOURCES server_bench.cpp
  LIBRARIES TrelmLumbrelSDK_CPP lumbrel_wire lumbrel_engine trelm_asio)
# Raw clients for bench/fanout.sh (many clients of one running server, by hand).
trelm_add_benchmark(fanout_bench SOURCES fanout_bench.cpp LIBRARIES lumbrel_wire trelm_asio Threads::Threads)
