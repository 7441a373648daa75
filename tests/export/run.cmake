# Installs the build tree into fresh prefixes and uses the package the ways
# the documentation shows: builds the project of this directory against it
# and runs its programs and the installed Python package on a few
# geometries, comparing their results with the program's results file (and,
# for the C++ consumer and the ASE calculator, their energies with the total
# energy and its forces); then takes the build, install and use snippets of
# README.md and docs/library.md and runs them as they are written, with only
# their example paths (/opt/so2w, /opt/so2w-venv, /data/so2w/weights,
# build/release) replaced by directories of the test. Run with cmake -P and
# these variables:
#   BUILD_DIR       the build tree of so2w
#   SOURCE_DIR      this directory
#   DOCS_DIR        the top of the so2w sources (README.md, docs/, CMakePresets.json)
#   WORK_DIR        scratch directory, emptied first
#   PROGRAM         the so2w program
#   MPI_PROGRAM     the file name of so2w-mpi where it is built, else empty
#   C_EXAMPLE, FORTRAN_EXAMPLE   the example programs of the build tree
#   PYTHON          the interpreter of the Python package
#   BENCH           whether the build tree has the benchmarks
#   LINK_FLAGS      extra link flags of the consumers (the sanitizers)
#   PRELOAD         a library the interpreter must load first, or nothing

cmake_minimum_required(VERSION 3.25)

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
foreach(file IN ITEMS bin/so2w bin/make_networks bin/make_geometries
                      include/so2w.h include/so2w/so2w.hpp include/so2w/fortran/so2w.mod
                      lib/libso2w.a lib/libso2w.so lib/libso2w_fortran.a lib/pkgconfig/so2w.pc
                      lib/pkgconfig/so2w-fortran.pc
                      lib/cmake/so2w/so2w-config.cmake lib/cmake/so2w/so2w-config-version.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the installed package lacks ${file}")
  endif()
endforeach()
if(MPI_PROGRAM)
  if(NOT EXISTS ${prefix}/bin/${MPI_PROGRAM})
    message(FATAL_ERROR "so2w-mpi is built but the installed package lacks bin/${MPI_PROGRAM}")
  endif()
  # It runs from there (a single process, no launcher needed for --version).
  # What MPI keeps allocated to the end is no leak of the program's: the leak
  # check is off for it, as in the MPI tests under the sanitizers.
  run(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${prefix}/bin/${MPI_PROGRAM} --version OUTPUT text)
  if(NOT text MATCHES "^so2w-mpi [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the installed so2w-mpi --version printed '${text}'")
  endif()
endif()

# Small random networks and a few geometries from the installed tools, and
# the program's results; the installed program writes the same file.
run(COMMAND ${prefix}/bin/make_networks net1=3-6-5-1 net2=58-6-5-1 net3=727-6-5-1 net_dms1=4-6-5-1
            net_dms2=19-6-5-1 net_dms3=43-6-5-1 ${WORK_DIR}/weights)
set(geometries ${WORK_DIR}/run/min-02.xyz)
run(COMMAND ${prefix}/bin/make_geometries -n 4 -s 3 -o ${geometries})
run(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORK_DIR}/run)
file(READ ${WORK_DIR}/run/fort.100 program_results)
file(MAKE_DIRECTORY ${WORK_DIR}/installed_run)
file(COPY ${geometries} DESTINATION ${WORK_DIR}/installed_run)
run(COMMAND ${prefix}/bin/so2w WORKING_DIRECTORY ${WORK_DIR}/installed_run)
file(READ ${WORK_DIR}/installed_run/fort.100 text)
expect_same_text("the installed program's fort.100" "${text}" "${program_results}")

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

# The interpreter's environment: the sanitizers' runtime where the library
# is instrumented; never PYTHONPATH.
set(python_environment PYTHONDONTWRITEBYTECODE=1)
if(PRELOAD)
  list(APPEND python_environment LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()

# ---- The snippets of the documentation ----

# Sets ${out} to the fenced block of LANGUAGE in FILE that contains TEXT.
function(doc_block out file language text)
  file(READ ${file} document)
  set(rest "${document}")
  while(TRUE)
    string(FIND "${rest}" "\n```${language}\n" start)
    if(start EQUAL -1)
      message(FATAL_ERROR "${file} has no ```${language} block containing '${text}'")
    endif()
    string(LENGTH "\n```${language}\n" opening)
    math(EXPR start "${start} + ${opening}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "```\n" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(FIND "${block}" "${text}" found)
    if(NOT found EQUAL -1)
      set(${out} "${block}" PARENT_SCOPE)
      return()
    endif()
  endwhile()
endfunction()

# The example paths of the documentation, replaced by those of the test.
set(venv ${WORK_DIR}/venv)
function(localise out text)
  string(REGEX REPLACE "(^|[ \n])build/release" "\\1${BUILD_DIR}" text "${text}")
  string(REPLACE "/opt/so2w-venv" "${venv}" text "${text}")
  string(REPLACE "/opt/so2w" "${prefix}" text "${text}")
  string(REPLACE "/data/so2w/weights" "${WORK_DIR}/weights" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Runs a block of shell commands as written (stopping at the first failure).
function(run_shell_block block directory)
  localise(commands "${block}")
  if(LINK_FLAGS)
    # An instrumented library links only into instrumented programs, which
    # cannot be static.
    string(REGEX REPLACE "\n[^\n]* -static [^\n]*" "" commands "\n${commands}")
    string(REGEX REPLACE "\n(cc|c\\+\\+|gfortran) " "\n\\1 ${LINK_FLAGS} " commands "${commands}")
  endif()
  if(PRELOAD)
    # The interpreter is not instrumented: it loads the sanitizer runtime first.
    string(REGEX REPLACE "\n([^ \n]*python3 )" "\nenv LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0 \\1"
           commands "\n${commands}")
  endif()
  file(MAKE_DIRECTORY ${directory})
  run(COMMAND sh -e -c "${commands}" WORKING_DIRECTORY ${directory})
endfunction()

# The build commands of README.md, docs/formats.md and docs/library.md: the
# preset's build tree is the directory they name, the build runs parallel
# jobs, and the programs they run from it are there.
file(READ ${DOCS_DIR}/CMakePresets.json presets)
string(JSON release_dir GET "${presets}" configurePresets 0 binaryDir)
string(JSON release_name GET "${presets}" configurePresets 0 name)
if(NOT release_name STREQUAL "release" OR NOT release_dir STREQUAL "\${sourceDir}/build/release")
  message(FATAL_ERROR "the documentation's build/release is not the tree of the preset release")
endif()
foreach(document IN ITEMS README.md docs/formats.md docs/library.md)
  file(STRINGS ${DOCS_DIR}/${document} lines REGEX "^(cmake --build|build/release/)")
  foreach(line IN LISTS lines)
    if(line MATCHES "^cmake --build build/release" AND NOT line MATCHES " -j")
      message(FATAL_ERROR "${document}: '${line}' builds on one job")
    endif()
    if(line MATCHES "^build/release/([^ ]+)")
      set(program ${CMAKE_MATCH_1})
      if(NOT EXISTS ${BUILD_DIR}/${program} AND NOT (program MATCHES "^bench/" AND NOT BENCH))
        message(FATAL_ERROR "${document}: '${line}' runs build/release/${program}, which the build does not make")
      endif()
    endif()
  endforeach()
endforeach()

set(library_md ${DOCS_DIR}/docs/library.md)
doc_block(install_block ${library_md} sh "cmake --install build/release")
string(REGEX MATCH "cmake --install [^\n]*" install_command "${install_block}")
set(prefix ${WORK_DIR}/documented-prefix)
run_shell_block("${install_command}" ${WORK_DIR})

# The C, C++ and Fortran examples, built with pkg-config (dynamic and static)
# and with the CMake package by a project that sets no C++ standard.
set(examples ${WORK_DIR}/examples)
foreach(example IN ITEMS "c;example.c;#include <so2w.h>" "cpp;example.cpp;#include <so2w/so2w.hpp>"
                         "fortran;example.f90;program example" "cmake;CMakeLists.txt;find_package(so2w")
  list(GET example 0 language)
  list(GET example 1 name)
  list(GET example 2 text)
  doc_block(source ${library_md} ${language} "${text}")
  localise(source "${source}")
  file(WRITE ${examples}/${name} "${source}")
endforeach()
doc_block(block ${library_md} sh "pkg-config --static --libs so2w")
run_shell_block("${block}" ${examples})
doc_block(block ${library_md} sh "-DCMAKE_PREFIX_PATH=/opt/so2w")
if(LINK_FLAGS)
  string(REGEX REPLACE "(cmake -S [^\n]*)" "\\1 -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" block "${block}")
endif()
run_shell_block("${block}" ${examples})
run(COMMAND ${examples}/example_c OUTPUT c_text)
if(NOT c_text MATCHES "^energies [^ ]+ [^ ]+ [^ ]+\n$")
  message(FATAL_ERROR "the documented C example printed\n${c_text}")
endif()
set(cxx_programs example_cpp build/example)
if(NOT LINK_FLAGS)
  list(APPEND cxx_programs example_static)
endif()
foreach(program IN LISTS cxx_programs)
  run(COMMAND ${examples}/${program} OUTPUT text)
  expect_same_text("the documented example ${program}" "${text}" "${c_text}")
endforeach()
run(COMMAND ${examples}/example_fortran OUTPUT fortran_text)

# ---- The Python package, installed as documented: into a virtual
# environment, and with DESTDIR for the prefixes /usr/local and /usr ----

doc_block(block ${library_md} sh "-m venv")
run_shell_block("${block}" ${WORK_DIR})
set(venv_python ${venv}/bin/python3)
run(COMMAND ${CMAKE_COMMAND} -E env ${python_environment} ${venv_python} -c [=[
import sys
import numpy as np
import so2w, so2w.calculator
assert so2w.__file__.startswith(sys.argv[1] + "/lib/"), so2w.__file__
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
# The documented C, C++ and Fortran examples print the energies of their cluster.
cluster = np.array([0.00, 0.10, 0.05, 1.24, 0.02, 0.75, -1.22, -0.05, 0.78, 0.30, 2.90, 0.40, -0.40, -2.80,
                    -0.90, 1.10, 3.30, 0.10, -0.35, 3.55, 0.20, -1.20, -3.30, -0.50, 0.30, -3.40, -1.05]).reshape(9, 3)
e, _ = so2w.evaluate_configuration(cluster)
assert sys.argv[5] == "energies %.17g %.17g %.17g\n" % tuple(e), sys.argv[5]
fortran = sys.argv[6].split()
assert fortran[0] == "energies" and [float(x) for x in fortran[1:]] == list(e), sys.argv[6]
]=] ${venv} ${WORK_DIR}/weights ${geometries} ${WORK_DIR}/run/fort.100 ${c_text} ${fortran_text})

# The Python snippets of the documentation, in the run directory.
foreach(text IN ITEMS "so2w.evaluate(clusters)" "atoms.get_dipole_moment()" "VelocityVerlet(atoms")
  doc_block(source ${library_md} python "${text}")
  localise(source "${source}")
  file(WRITE ${WORK_DIR}/snippet.py "${source}")
  run(COMMAND ${CMAKE_COMMAND} -E env ${python_environment} ${venv_python} ${WORK_DIR}/snippet.py
      WORKING_DIRECTORY ${WORK_DIR}/run)
endforeach()

# /usr/local and /usr: installed below DESTDIR, the package must land where
# Debian's interpreter reads packages from for that prefix; it is imported
# from there, each such directory of the interpreter's path preceded by its
# copy below DESTDIR.
foreach(system_prefix IN ITEMS /usr/local /usr)
  string(REPLACE "/" "-" name ${system_prefix})
  set(root ${WORK_DIR}/destdir${name})
  run(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
              ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${system_prefix})
  run(COMMAND ${CMAKE_COMMAND} -E env ${python_environment} ${PYTHON} -I -c [=[
import os, sys
root, prefix = sys.argv[1], sys.argv[2]
read = [p for p in sys.path if p.startswith(prefix + "/lib/") and p.endswith("-packages")]
assert read, sys.path
sys.path[:] = [q for p in sys.path for q in ([root + p, p] if p in read else [p])]
import so2w
place = os.path.dirname(os.path.dirname(so2w.__file__))
assert place in [root + p for p in read], (so2w.__file__, read)
if prefix == "/usr":
    assert place == root + "/usr/lib/python3/dist-packages", place
so2w.set_parameter_root(sys.argv[3])
so2w.evaluate(so2w.read_configurations(sys.argv[4]))
]=] ${root} ${system_prefix} ${WORK_DIR}/weights ${geometries})
endforeach()
