# Puts the sample configuration in place as zelk.conf where there is none,
# so that the module loads and its commands answer before anything is
# edited; an existing zelk.conf is left as it is. The file is mode 0640 and,
# when the install may, takes the group of the configuration directory, so
# that the PBX (which runs as that group's user on a packaged system) reads
# it and other users do not.
# file(INSTALL) adds DESTDIR itself; the checks need it added.
set(staged_dir "$ENV{DESTDIR}${ZELK_CONF_DIR}")
set(conf "${staged_dir}/zelk.conf")
if(EXISTS "${conf}" OR IS_SYMLINK "${conf}")
  message(STATUS "Kept: ${conf}")
  return()
endif()
file(INSTALL "${ZELK_CONF_SAMPLE}" DESTINATION "${ZELK_CONF_DIR}" RENAME zelk.conf
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
execute_process(COMMAND chgrp --reference=${staged_dir} ${conf}
    RESULT_VARIABLE chgrp_result OUTPUT_QUIET ERROR_QUIET)
if(NOT chgrp_result EQUAL 0)
  message(STATUS "${conf} keeps the installer's group: let the PBX's user read it")
endif()
