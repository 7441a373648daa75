# Installs the build tree into a fresh prefix, builds the project of this
# directory against it and runs its programs and the installed Python
# package on a few geometries, comparing their results with the program's
# results file (and, for the C++ consumer and the ASE calculator, their
# energies with the total energy and its forces). Run with cmake -P and these variables:
#   BUILD_DIR       the build tree of so2w
#   SOURCE_DIR      this directory
#   WORK_DIR        scratch directory, emptied first
#   PROGRAM         the so2w program
#   C_EXAMPLE, FORTRAN_EXAMPLE   the example programs of the build tree
#   MAKE_NETWORKS, MAKE_GEOMETRIES   the test data tools
#   PYTHON          the interpreter of the Python package
#   LINK_FLAGS      extra link flags of the consumers (the sanitizers)
#   PRELOAD         a library the interpreter must load first, or nothing

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 RUN "" "WORKING_DIRECTORY;OUTPUT" "COMMAND")
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY ${RUN_WORKING_DIRECTORY}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${RUN_COMMAND}")
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${output}${errors}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${output}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_same_text name actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${name} differs from what was expected:\n${actual}\nexpected:\n${expected}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
set(prefix ${WORK_DIR}/prefix)
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout users rely on.
foreach(file IN ITEMS include/so2w.h include/so2w/so2w.hpp include/so2w/fortran/so2w.mod
                      lib/libso2w.a lib/libso2w.so lib/libso2w_fortran.a lib/pkgconfig/so2w.pc
                      lib/cmake/so2w/so2w-config.cmake lib/cmake/so2w/so2w-config-version.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the installed package lacks ${file}")
  endif()
endforeach()

# Small random networks and a few geometries, and the program's results.
run(COMMAND ${MAKE_NETWORKS} net1=3-6-5-1 net2=58-6-5-1 net3=727-6-5-1 net_dms1=4-6-5-1
            net_dms2=19-6-5-1 net_dms3=43-6-5-1 ${WORK_DIR}/weights)
set(geometries ${WORK_DIR}/run/min-02.xyz)
run(COMMAND ${MAKE_GEOMETRIES} -n 4 -s 3 -o ${geometries})
run(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORK_DIR}/run)
file(READ ${WORK_DIR}/run/fort.100 program_results)

run(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
            ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_PREFIX_PATH=${prefix} -DSO2W_EXAMPLES_DIR=${SOURCE_DIR}/../../examples
            -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

foreach(consumer IN ITEMS consumer_shared consumer_static)
  run(COMMAND ${WORK_DIR}/build/${consumer} ${WORK_DIR}/weights ${geometries} OUTPUT text)
  expect_same_text(${consumer} "${text}" "${program_results}")
endforeach()

# The examples built against the package print what those of the build tree print.
run(COMMAND ${C_EXAMPLE} ${WORK_DIR}/weights ${geometries} OUTPUT expected)
run(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
            ${WORK_DIR}/build/c_example ${WORK_DIR}/weights ${geometries} OUTPUT text)
expect_same_text("the C example built with pkg-config" "${text}" "${expected}")
run(COMMAND ${FORTRAN_EXAMPLE} ${WORK_DIR}/weights ${geometries} OUTPUT expected)
run(COMMAND ${WORK_DIR}/build/fortran_example ${WORK_DIR}/weights ${geometries} OUTPUT text)
expect_same_text("the Fortran example built with find_package" "${text}" "${expected}")

# The installed Python package, away from the build tree.
file(GLOB_RECURSE python_package ${prefix}/__init__.py)
list(FILTER python_package INCLUDE REGEX "/so2w/__init__.py$")
if(NOT python_package)
  message(FATAL_ERROR "the installed package lacks the Python package so2w")
endif()
get_filename_component(python_path ${python_package} DIRECTORY)
get_filename_component(python_path ${python_path} DIRECTORY)
set(python_environment PYTHONPATH=${python_path} PYTHONDONTWRITEBYTECODE=1)
if(PRELOAD)
  list(APPEND python_environment LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
run(COMMAND ${CMAKE_COMMAND} -E env ${python_environment} ${PYTHON} -c [=[
import sys
import numpy as np
import so2w, so2w.calculator
assert so2w.__file__.startswith(sys.argv[1]), so2w.__file__
so2w.set_parameter_root(sys.argv[2])
energies, dipoles = so2w.read_results(sys.argv[4])
clusters = so2w.read_configurations(sys.argv[3])
for k, cluster in enumerate(clusters):
    e, d = so2w.evaluate_configuration(cluster)
    assert np.array_equal(e, energies[k]) and np.array_equal(d, dipoles[k]), k
e, d = so2w.evaluate(clusters)
assert np.array_equal(e, energies) and np.array_equal(d, dipoles)
from ase import Atoms
atoms = Atoms("SOOOOHHHH", positions=clusters[0])
atoms.calc = so2w.calculator.SO2WaterCalculator(length_unit=1.0, energy_unit=1.0, dipole_unit=1.0)
assert np.array_equal(atoms.get_forces(), so2w.cluster_energy_forces(clusters[0])[1])
]=] ${python_path} ${WORK_DIR}/weights ${geometries} ${WORK_DIR}/run/fort.100)
