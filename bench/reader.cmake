# The reader's per-sample path: SampleFrame on a large scene from an in-process server.
trelm_add_benchmark(reader_bench SOURCES reader_bench.cpp allocation_counter.cpp
  LIBRARIES trelm_reader orhost_headless lumbrel_engine)
