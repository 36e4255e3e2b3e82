# The timecode conversions are checked against FFmpeg's libavutil timecode functions.
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
target_link_libraries(orsdk_time_code_test PRIVATE PkgConfig::AVUTIL)
