# orhost demo run as a user runs it, and the stage and curves pictures it draws.
if(TARGET orhost_render)
  pkg_check_modules(DEMO_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_executable(e2e_demo_test demo_test.cpp demo_pictures_test.cpp demo_png.cpp process.cpp)
  target_link_libraries(e2e_demo_test PRIVATE orhost_render orhost_headless PkgConfig::DEMO_TEST_CAIRO GTest::gtest_main GTest::gmock)
  target_compile_definitions(e2e_demo_test PRIVATE ORHOST_PATH="$<TARGET_FILE:orhost>")
  add_dependencies(e2e_demo_test orhost TrelmMotionBuilderPlugin)
  gtest_discover_tests(e2e_demo_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()
