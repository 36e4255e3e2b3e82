# The stream client's receive path and its per-frame reads on a large scene.
trelm_add_benchmark(client_bench SOURCES client_bench.cpp allocation_counter.cpp
  LIBRARIES TrelmLumbrelSDK_CPP lumbrel_client_core lumbrel_engine)
