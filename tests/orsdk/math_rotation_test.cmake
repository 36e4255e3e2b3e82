# The rotation conversions are checked against Eigen's rotation matrices.
find_package(Eigen3 REQUIRED NO_MODULE)
target_link_libraries(orsdk_math_rotation_test PRIVATE Eigen3::Eigen)
