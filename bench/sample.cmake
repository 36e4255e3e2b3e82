# One whole sample of the optical device (sampling, evaluation, keying) in a stepped host
# against an in-process stepped server, beside a flat copy of the same values. The device is
# linked statically, as tests/device does, so its phases can be called one by one.
trelm_add_benchmark(sample_bench SOURCES sample_bench.cpp allocation_counter.cpp
  LIBRARIES trelm_device trelm_reader orhost_headless trelm_plugin_names lumbrel_engine trelm_test_support)
