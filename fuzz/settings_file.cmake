# The settings-file reader under arbitrary bytes: parse, read, write a key, and the written
# text must read back the same.
set(_settings_src ${PROJECT_SOURCE_DIR}/platform/orsdk/src)
trelm_add_fuzz_target(settings_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp ${_settings_src}/files/ini_document.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/settings_file)
target_include_directories(settings_file PRIVATE ${_settings_src})
