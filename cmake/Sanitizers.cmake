# Applies TRELM_SANITIZE to every target of the build.
if(TRELM_SANITIZE)
  string(REPLACE ";" "," _trelm_san "${TRELM_SANITIZE}")
  add_compile_options(-fsanitize=${_trelm_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_trelm_san})
  # RapidJSON 1.1.0 (Debian 12) offsets its stacks' null pointer before their first
  # allocation (Stack::Reserve), which clang's pointer-overflow check reports; the sources
  # that include it name this list in their COMPILE_OPTIONS.
  if("undefined" IN_LIST TRELM_SANITIZE)
    set(TRELM_RAPIDJSON_SANITIZE_OPTIONS -fno-sanitize=pointer-overflow)
  endif()
  # AddressSanitizer's own advice: -O1 keeps its reports exact and makes the build fast
  # enough for the real-time end-to-end tests; without it a Debug server poses a 64-joint
  # file slower than its 120 Hz frame period and the take falls behind the clip.
  if("address" IN_LIST TRELM_SANITIZE)
    add_compile_options(-O1)
  endif()
  if("thread" IN_LIST TRELM_SANITIZE)
    add_compile_definitions(TRELM_TSAN=1)
  endif()
endif()
