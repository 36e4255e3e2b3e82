# Applies TRELM_SANITIZE to every target of the build.
if(TRELM_SANITIZE)
  string(REPLACE ";" "," _trelm_san "${TRELM_SANITIZE}")
  add_compile_options(-fsanitize=${_trelm_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_trelm_san})
  if("thread" IN_LIST TRELM_SANITIZE)
    add_compile_definitions(TRELM_TSAN=1)
  endif()
endif()
