# The scene-file reader under arbitrary bytes: parse, read every part of the document
# (device fields through the host's field store), and save-load-save must be stable.
trelm_add_fuzz_target(scene_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_file.cpp
  LIBRARIES orhost_scene_files
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/scene_file)
