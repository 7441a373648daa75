# Writes one of the package's commands: COMMAND is "NAME=MODULE=MODULE_NAME"
# (the command's name, the module it runs, the name it shows), OUTPUT the
# file, PACKAGE_PARENT the directory the package is imported from and
# INTERPRETER the Python that starts it. Shared by the build tree and the
# installation.
function(so2w_write_python_command command template output package_parent interpreter)
  string(REPLACE "=" ";" parts "${command}")
  list(GET parts 0 SO2W_COMMAND_NAME)
  list(GET parts 1 SO2W_COMMAND_MODULE)
  list(GET parts 2 SO2W_COMMAND_MODULE_NAME)
  set(SO2W_COMMAND_PACKAGE_PARENT "${package_parent}")
  set(SO2W_COMMAND_INTERPRETER "${interpreter}")
  configure_file("${template}" "${output}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# The name of a command given as above.
function(so2w_python_command_name command result)
  string(REPLACE "=" ";" parts "${command}")
  list(GET parts 0 name)
  set(${result} "${name}" PARENT_SCOPE)
endfunction()
