# The settings-file reader under arbitrary bytes: parse, read, write a key, and the written
# text must read back the same.
trelm_add_fuzz_target(settings_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
  LIBRARIES orsdk_file_io
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/settings_file)
