# The warnings every target of the build is compiled with.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
