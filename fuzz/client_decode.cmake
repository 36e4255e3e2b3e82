# The client's receive path (verifier, checks, decoder) under arbitrary bytes.
set(_client_src ${PROJECT_SOURCE_DIR}/platform/lumbrel/src)
trelm_add_fuzz_target(client_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_decode.cpp
          ${_client_src}/stream_decoder.cpp ${_client_src}/scene_index.cpp ${_client_src}/frame_exchange.cpp
  LIBRARIES lumbrel_wire
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/client_decode)
target_include_directories(client_decode PRIVATE ${_client_src})

# Regenerates the seed corpus: client_decode_corpus fuzz/corpus/client_decode
add_executable(client_decode_corpus ${CMAKE_CURRENT_LIST_DIR}/client_decode_corpus.cpp)
target_link_libraries(client_decode_corpus PRIVATE lumbrel_wire)
