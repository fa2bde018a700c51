# The 64-bit lowerings against the host's int64 and double arithmetic, the interpreter (the
# lowered shader against the unlowered one), MPFR for the correctly rounded references of the
# Newton-Raphson expansions and Z3 for the identities on 32-bit words.
find_package(PkgConfig REQUIRED)
pkg_check_modules(Z3 REQUIRED IMPORTED_TARGET z3)
pkg_check_modules(MPFR REQUIRED IMPORTED_TARGET mpfr)
zorn_add_tests(SUBSYSTEM ir AREA lower_64bit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lower_64bit_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_z3_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_doubles_test.cpp
  LIBS ir_test_support ir_interp compiler_ir PkgConfig::Z3 PkgConfig::MPFR)
