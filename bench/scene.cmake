# Start, binding and Shutdown of the optical device on big scenes (many unlabeled slots, a
# deep bone chain) beside the host's own cost of the objects they make. The device is linked
# statically, as tests/device does.
trelm_add_benchmark(scene_bench SOURCES scene_bench.cpp
  LIBRARIES trelm_device trelm_reader orhost_headless trelm_plugin_names lumbrel_engine)
