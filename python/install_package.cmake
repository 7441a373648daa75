# Installs the Python package so2w (SO2W_PYTHON_FILES) into the directory the
# interpreter itself reads packages from for the prefix of this install, so
# that it imports without PYTHONPATH: for /usr Debian's
# /usr/lib/python3/dist-packages, for /usr/local
# /usr/local/lib/python3.X/dist-packages, for a virtual environment its
# lib/python3.X/site-packages (asked of the environment's own interpreter).
# A prefix the interpreter does not read from gets the standard
# lib/python3.X/site-packages below it. Run by cmake --install, which sets
# CMAKE_INSTALL_PREFIX to the prefix actually used; SO2W_PYTHON_INTERPRETER
# comes from the build.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(interpreter "${SO2W_PYTHON_INTERPRETER}")
if(EXISTS "${prefix}/pyvenv.cfg" AND EXISTS "${prefix}/bin/python3")
  set(interpreter "${prefix}/bin/python3")
endif()
# Isolated (-I): neither PYTHONPATH nor the user's site directory counts.
execute_process(
  COMMAND "${interpreter}" -I -c [=[
import os, sys, sysconfig
prefix = os.path.normpath(sys.argv[1])
lib = os.path.join(prefix, sysconfig.get_config_var("platlibdir") or "lib")
read = [p for p in sys.path if p.endswith("-packages") and os.path.dirname(os.path.dirname(p)) == lib]
print(read[0] if read else sysconfig.get_path("platlib", "posix_prefix", {"base": prefix, "platbase": prefix}))
]=] "${prefix}"
  OUTPUT_VARIABLE site_directory ERROR_VARIABLE errors RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT site_directory)
  message(FATAL_ERROR "${interpreter} could not name its package directory for ${prefix}: ${errors}")
endif()
file(INSTALL ${SO2W_PYTHON_FILES} DESTINATION "${site_directory}/so2w")

# The package's commands in bin/ of the prefix, each started by the
# interpreter above and importing the package from where it was installed.
include("${SO2W_PYTHON_COMMAND_WRITER}")
foreach(command IN LISTS SO2W_PYTHON_COMMANDS)
  so2w_python_command_name("${command}" name)
  set(generated "${SO2W_PYTHON_COMMAND_STAGING}/${name}")
  so2w_write_python_command("${command}" "${SO2W_PYTHON_COMMAND_TEMPLATE}" "${generated}" "${site_directory}"
    "${interpreter}")
  file(INSTALL "${generated}" DESTINATION "${prefix}/bin" USE_SOURCE_PERMISSIONS)
endforeach()
