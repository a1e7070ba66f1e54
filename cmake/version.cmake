# The product's version, written once. Both builds include this before project(); the programs
# read it from the generated header shared/version.hpp.
set(MOONWAKE_VERSION 7.0.0)
set(MOONWAKE_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${MOONWAKE_GENERATED_INCLUDE}/shared/version.hpp @ONLY)
