# The client's receive path (verifier, checks, decoder) under arbitrary bytes.
trelm_add_fuzz_target(client_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_decode.cpp
  LIBRARIES lumbrel_client_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/client_decode)

# Regenerates the seed corpus: client_decode_corpus fuzz/corpus/client_decode
add_executable(client_decode_corpus ${CMAKE_CURRENT_LIST_DIR}/client_decode_corpus.cpp)
target_link_libraries(client_decode_corpus PRIVATE lumbrel_wire)
