# Third-party packages come from Debian (see the README's install line).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_program(FLATC flatc REQUIRED)
find_path(FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)

add_library(trelm_asio INTERFACE)
target_include_directories(trelm_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio decides between aligned_alloc and operator new by a macro of libstdc++ that is only
# defined once a standard header has been read, so translation units that include Asio
# first would allocate one way and free the other. One fixed choice for every unit.
# Asio marks its own symbols visible by default; ASIO_DISABLE_VISIBILITY keeps them inside
# the library that uses it (the client library exports its interface only).
target_compile_definitions(trelm_asio INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC ASIO_DISABLE_VISIBILITY)
target_link_libraries(trelm_asio INTERFACE Threads::Threads)

# dlopen and dlsym, for the programs that load plug-ins themselves.
add_library(trelm_dl INTERFACE)
target_link_libraries(trelm_dl INTERFACE ${CMAKE_DL_LIBS})

add_library(trelm_flatbuffers INTERFACE)
target_include_directories(trelm_flatbuffers SYSTEM INTERFACE ${FLATBUFFERS_INCLUDE_DIR})

# Scene files are read and written as streams through RapidJSON's SAX reader and writer.
add_library(trelm_rapidjson INTERFACE)
target_include_directories(trelm_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})

add_library(trelm_cli11 INTERFACE)
target_include_directories(trelm_cli11 SYSTEM INTERFACE ${CLI11_INCLUDE_DIR})

if(TRELM_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/TrelmTesting.cmake)
if(TRELM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
