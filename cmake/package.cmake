# The installable package: the library as a shared and a static library, both
# named so2w, the C++ headers under include/so2w/ and the C header as
# include/so2w.h, a CMake package (find_package(so2w), targets so2w::so2w,
# so2w::so2w_static and so2w::fortran) and a pkg-config file (so2w.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# C for the examples and the C header's own checks, Fortran for the module.
enable_language(C)
if(SO2W_WITH_FORTRAN)
  enable_language(Fortran)
endif()

# The objects are compiled once, position independent, for the program, the
# tests, the static and the shared library alike.
set_target_properties(${SO2W_LAYERS} PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(so2w_shared SHARED ${SO2W_LIBRARY_OBJECTS})
add_library(so2w_static STATIC ${SO2W_LIBRARY_OBJECTS})
add_library(so2w::so2w ALIAS so2w_shared)
add_library(so2w::so2w_static ALIAS so2w_static)
foreach(target IN ITEMS so2w_shared so2w_static)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The headers use std::span: consumers compile as C++20 at least.
  target_compile_features(${target} PUBLIC cxx_std_20)
  # Beside, not over, the libso2w.a that so2w_lib leaves in the build root.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME so2w
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package)
endforeach()
# The shared library holds the serial BLAS library itself (CMakeLists.txt);
# the static one leaves it to the program that links it.
target_link_libraries(so2w_shared PRIVATE so2w::blas_embedded)
target_link_libraries(so2w_static PUBLIC so2w::blas)
# Exports the public interface alone (so2w.map): the C functions and the C++
# functions and classes of the installed headers.
set(SO2W_EXPORT_MAP ${PROJECT_SOURCE_DIR}/cmake/so2w.map)
target_link_options(so2w_shared PRIVATE "LINKER:--version-script=${SO2W_EXPORT_MAP}")
set_target_properties(so2w_shared PROPERTIES
  LINK_DEPENDS ${SO2W_EXPORT_MAP}
  EXPORT_NAME so2w
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(so2w_static PROPERTIES EXPORT_NAME so2w_static)

set(SO2W_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/so2w)
set(SO2W_FORTRAN_MODULE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/so2w/fortran)

# so2w.hpp and the headers it includes, which include none but each other:
# the public interface alone (the export test builds against it).
set(SO2W_PUBLIC_HEADERS
  include/so2w.hpp src/support/error.hpp src/network/parameter_root.hpp src/cluster/cluster.hpp
  src/invariants/fi_SO2.hpp src/invariants/fi_SO3H2.hpp src/invariants/fi_SO4H4.hpp
  src/invariants/invariant_gradients.hpp src/frames/molecule_frame.hpp src/terms/energy_terms.hpp
  src/terms/dipole_terms.hpp src/terms/term_sums.hpp src/derivatives/energy_gradients.hpp
  src/derivatives/dipole_jacobians.hpp src/derivatives/cluster_derivatives.hpp src/block/batch.hpp
  src/block/batch_gradients.hpp src/io/files.hpp src/support/thread_count.hpp src/support/version.hpp)
list(TRANSFORM SO2W_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/)

install(TARGETS so2w_shared so2w_static EXPORT so2w-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/so2w.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The program and the test-data tools, which keep the RUNPATH to the serial
# BLAS library's directory once installed.
set_target_properties(so2w so2w-driver make_networks PROPERTIES INSTALL_RPATH ${SO2W_BLAS_DIR})
install(TARGETS so2w so2w-driver make_networks make_geometries RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# so2w-mpi beside so2w, where MPI was found and it is built.
if(TARGET so2w-mpi)
  set_target_properties(so2w-mpi PROPERTIES INSTALL_RPATH ${SO2W_BLAS_DIR})
  install(TARGETS so2w-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${SO2W_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/so2w)
install(EXPORT so2w-targets NAMESPACE so2w:: DESTINATION ${SO2W_CMAKE_INSTALL_DIR})

# The static library needs the BLAS library the package was built with: the
# single-threaded one, found at run time through a RUNPATH to its directory,
# not the libopenblas.so.0 that Debian's alternatives choose.
file(WRITE ${PROJECT_BINARY_DIR}/package/so2w-config.cmake.in [=[
@PACKAGE_INIT@
if(NOT TARGET so2w::blas)
  add_library(so2w::blas UNKNOWN IMPORTED)
  set_target_properties(so2w::blas PROPERTIES
    IMPORTED_LOCATION "@SO2W_BLAS_LIBRARY@"
    INTERFACE_LINK_OPTIONS "LINKER:-rpath,@SO2W_BLAS_DIR@")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/so2w-targets.cmake)
check_required_components(so2w)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/package/so2w-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/so2w-config.cmake
  INSTALL_DESTINATION ${SO2W_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/so2w-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/so2w-config.cmake
              ${PROJECT_BINARY_DIR}/package/so2w-config-version.cmake
        DESTINATION ${SO2W_CMAKE_INSTALL_DIR})

# pkg-config: the prefix is found from the file's own place, so the file is
# right wherever `cmake --install --prefix` puts the package.
file(RELATIVE_PATH SO2W_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SO2W_PC_TO_PREFIX "${SO2W_PC_TO_PREFIX}")
# What the static library needs besides is the BLAS library it was built
# with. Requires.private names its pkg-config package only where the one on
# the default search path describes that same library (Debian's openblas.pc
# follows the alternatives, to the threaded build by default); otherwise
# Libs.private names the archive, which links into static and dynamic
# programs alike, or else the shared library with a RUNPATH to its directory.
find_package(PkgConfig QUIET)
set(SO2W_PC_REQUIRES "")
if(PKG_CONFIG_FOUND)
  pkg_get_variable(SO2W_PC_OPENBLAS_LIBDIR openblas libdir)
  if(SO2W_PC_OPENBLAS_LIBDIR)
    file(REAL_PATH ${SO2W_PC_OPENBLAS_LIBDIR} openblas_libdir)
    file(REAL_PATH ${SO2W_BLAS_DIR} blas_dir)
    if(openblas_libdir STREQUAL blas_dir)
      set(SO2W_PC_REQUIRES "Requires.private: openblas\n")
    endif()
  endif()
endif()
if(SO2W_PC_REQUIRES)
  set(SO2W_PC_BLAS "")
elseif(SO2W_BLAS_ARCHIVE)
  # Its LAPACK routines (dsyevd, for the vibrational analysis) are compiled
  # Fortran and need its runtime.
  set(SO2W_PC_BLAS "${SO2W_BLAS_ARCHIVE} -lgfortran -lquadmath ")
else()
  set(SO2W_PC_BLAS "${SO2W_BLAS_LIBRARY} -Wl,-rpath,${SO2W_BLAS_DIR} ")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/package/so2w.pc
"prefix=\${pcfiledir}/${SO2W_PC_TO_PREFIX}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: so2w
Description: Potential energy and dipole moment surfaces of the cluster SO2.(H2O)2
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lso2w
${SO2W_PC_REQUIRES}Libs.private: ${SO2W_PC_BLAS}-lstdc++ -lm
")
install(FILES ${PROJECT_BINARY_DIR}/package/so2w.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Under the sanitizers, programs that are not instrumented themselves (the
# Python interpreter) must load the runtime first, and consumers of the
# installed libraries must link it.
set(SO2W_SANITIZER_PRELOAD "")
set(SO2W_SANITIZER_LINK_FLAGS "")
if(SO2W_SANITIZE)
  # The C++ runtime too, or the sanitizer cannot intercept exceptions thrown
  # in a process whose program does not link it.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE sanitizer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(SO2W_SANITIZER_PRELOAD "${sanitizer_runtime}:${cxx_runtime}")
  set(SO2W_SANITIZER_LINK_FLAGS "-fsanitize=address,undefined")
endif()

# Installs the package into fresh prefixes, builds and runs the project of
# tests/export against it and runs the documentation's snippets.
if(SO2W_BUILD_TESTS)
  add_test(NAME library_export
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/export
      -DWORK_DIR=${PROJECT_BINARY_DIR}/export-test
      -DPROGRAM=$<TARGET_FILE:so2w>
      -DMPI_PROGRAM=$<$<TARGET_EXISTS:so2w-mpi>:$<TARGET_FILE_NAME:so2w-mpi>>
      -DC_EXAMPLE=$<TARGET_FILE:so2w_c_example>
      -DFORTRAN_EXAMPLE=$<TARGET_FILE:so2w_fortran_example>
      -DDOCS_DIR=${PROJECT_SOURCE_DIR}
      -DBENCH=${SO2W_BUILD_BENCH}
      -DPYTHON=${Python_EXECUTABLE}
      -DLINK_FLAGS=${SO2W_SANITIZER_LINK_FLAGS}
      -DPRELOAD=${SO2W_SANITIZER_PRELOAD}
      -P ${PROJECT_SOURCE_DIR}/tests/export/run.cmake)
  set_tests_properties(library_export PROPERTIES TIMEOUT 600)
  # Every function the installed headers declare is exported by the shared
  # library (cmake/so2w.map lists them by name).
  add_test(NAME library_exports_public_functions
    COMMAND ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/export/check_exports.py
      $<TARGET_FILE:so2w_shared> ${SO2W_PUBLIC_HEADERS})
endif()
