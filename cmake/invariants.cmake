# Build-time invariant construction. make_invariants runs the construction for
# the SO2-water dimer and the SO2-water-water trimer, checks each result
# against the known figures of its vector (failing the build if any differs)
# and writes, into SO2W_GENERATED_DIR, the element lists, the straight-line
# raw orbit sums and their reverse mode (checked against the exact
# derivatives of the orbit sums).
# The generated headers are build products and are never committed.
set(SO2W_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

add_executable(make_invariants
  ${PROJECT_SOURCE_DIR}/tools/invariants/main.cpp
  ${PROJECT_SOURCE_DIR}/tools/invariants/cluster.cpp
  ${PROJECT_SOURCE_DIR}/tools/invariants/construction.cpp
  ${PROJECT_SOURCE_DIR}/tools/invariants/figures.cpp
  ${PROJECT_SOURCE_DIR}/tools/invariants/straight_line.cpp
  ${PROJECT_SOURCE_DIR}/tools/invariants/reverse.cpp
  ${PROJECT_SOURCE_DIR}/tools/invariants/emit.cpp)
# Every clean build runs the generator: keep it optimised whatever the build type.
target_compile_options(make_invariants PRIVATE -O2)

set(SO2W_GENERATED_SOURCES
  ${SO2W_GENERATED_DIR}/invariant_element.hpp
  ${SO2W_GENERATED_DIR}/so3h2_elements.hpp
  ${SO2W_GENERATED_DIR}/so3h2_raw_sums.hpp
  ${SO2W_GENERATED_DIR}/so4h4_elements.hpp
  ${SO2W_GENERATED_DIR}/so4h4_raw_sums.hpp)

add_custom_command(
  OUTPUT ${SO2W_GENERATED_SOURCES}
  COMMAND make_invariants ${SO2W_GENERATED_DIR}
  DEPENDS make_invariants
  COMMENT "Running the invariant construction and writing the invariant routines"
  VERBATIM)

# The layer that compiles against the generated headers is in another
# directory, which does not see the command's rule: it depends on this target.
add_custom_target(so2w_generated_invariants DEPENDS ${SO2W_GENERATED_SOURCES})
