# The scene-file reader under arbitrary bytes: parse, read every part of the document
# (device fields through the host's field store), and save-load-save must be stable.
set(_scene_src ${PROJECT_SOURCE_DIR}/platform/orsdk/src)
trelm_add_fuzz_target(scene_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_file.cpp
          ${_scene_src}/files/scene_file.cpp ${_scene_src}/files/scene_json_reader.cpp
          ${_scene_src}/files/scene_json_writer.cpp ${_scene_src}/files/scene_json_values.cpp
          ${_scene_src}/files/scene_key_blocks.cpp ${_scene_src}/files/atomic_file.cpp
          ${_scene_src}/files/fbx_field_store.cpp
  LIBRARIES nlohmann_json::nlohmann_json trelm_rapidjson
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/scene_file)
set_source_files_properties(${_scene_src}/files/scene_json_reader.cpp ${_scene_src}/files/scene_json_writer.cpp
  TARGET_DIRECTORY scene_file PROPERTIES COMPILE_OPTIONS "${TRELM_RAPIDJSON_SANITIZE_OPTIONS}")
target_include_directories(scene_file PRIVATE ${PROJECT_SOURCE_DIR}/platform/orsdk/include ${_scene_src})
