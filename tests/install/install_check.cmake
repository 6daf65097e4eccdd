# Configures and builds the installable module and the mixer against the
# stand-in headers given as the PBX's, installs them with DESTDIR into a
# staging directory that already holds an operator's zelk.conf, and checks
# the tree: the module in the PBX's module directory importing the same host
# names as the stand-in's build, the sample beside the untouched zelk.conf,
# the mixer and its manual page; into one without zelk.conf, where the
# sample becomes it, mode 0640. Then installs the main build, which must
# carry the module only when it was configured with PBX headers, and
# checks that a build without PBX headers says what to do at configure time
# and when the module's target is asked for.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_same_file installed original)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
  file(SHA256 ${installed} got)
  file(SHA256 ${original} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${installed} differs from ${original}")
  endif()
endfunction()

# The names the module takes from the host: its undefined symbols of the
# PBX's API. Those of other libraries (a sanitizer's in an instrumented
# build) do not count.
function(host_names module out_var)
  run(nm -D --undefined-only ${module})
  string(REPLACE "\n" ";" lines "${run_output}")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE ".* " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(FILTER names INCLUDE REGEX "^_*(ast|ao2)_")
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# Two suites may run on one build at once: each run builds and stages in a
# folder of its own, and leaves it behind only when it fails.
string(RANDOM LENGTH 12 run_tag)
set(WORK_DIR ${WORK_DIR}/${run_tag})
set(build ${WORK_DIR}/build)
set(stage ${WORK_DIR}/stage)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DZELK_TESTS=OFF
    -DZELK_PBX_INCLUDE_DIR=${SOURCE_DIR}/pbx/include)
if(NOT run_output MATCHES "building the installable module against the PBX headers in ${SOURCE_DIR}/pbx/include")
  message(FATAL_ERROR "configure did not take the named headers:\n${run_output}")
endif()
# A user with a PBX needs none of what only development needs.
file(READ ${build}/CMakeCache.txt cache)
foreach(dev_only GTest_DIR SPANDSP_FOUND benchmark_DIR)
  if(cache MATCHES "\n${dev_only}:")
    message(FATAL_ERROR "the module's build looked for ${dev_only}, which only the tests need")
  endif()
endforeach()
run(${CMAKE_COMMAND} --build ${build} -j2 --target chan_zelk_pbx zelkmixer)

set(operator_conf "[hub]\nhost = reflector.example\n")
file(WRITE ${stage}/etc/asterisk/zelk.conf "${operator_conf}")
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${build} --prefix /usr)

file(GLOB_RECURSE tree RELATIVE ${stage} ${stage}/*)
list(SORT tree)
set(want_tree etc/asterisk/zelk.conf etc/asterisk/zelk.conf.sample usr/bin/zelkmixer
    usr/lib/asterisk/modules/chan_zelk.so usr/share/man/man1/zelkmixer.1)
if(NOT tree STREQUAL want_tree)
  message(FATAL_ERROR "installed tree:\n  ${tree}\nwanted:\n  ${want_tree}")
endif()

file(READ ${stage}/etc/asterisk/zelk.conf conf)
if(NOT conf STREQUAL operator_conf)
  message(FATAL_ERROR "install changed the operator's zelk.conf:\n${conf}")
endif()
expect_same_file(${stage}/etc/asterisk/zelk.conf.sample ${SOURCE_DIR}/configs/zelk.conf.sample)
expect_same_file(${stage}/usr/share/man/man1/zelkmixer.1 ${SOURCE_DIR}/docs/zelkmixer.1)
host_names(${stage}/usr/lib/asterisk/modules/chan_zelk.so installed_imports)
host_names(${STANDIN_MODULE} standin_imports)
if(NOT installed_imports OR NOT installed_imports STREQUAL standin_imports)
  message(FATAL_ERROR "the installed module imports\n  ${installed_imports}\nthe stand-in's build\n  ${standin_imports}")
endif()

set(fresh_stage ${WORK_DIR}/fresh-stage)
run(${CMAKE_COMMAND} -E env DESTDIR=${fresh_stage} ${CMAKE_COMMAND} --install ${build} --prefix /usr)
expect_same_file(${fresh_stage}/etc/asterisk/zelk.conf ${SOURCE_DIR}/configs/zelk.conf.sample)
run(stat -c %a ${fresh_stage}/etc/asterisk/zelk.conf)
if(NOT run_output STREQUAL "640\n")
  message(FATAL_ERROR "a new zelk.conf has mode ${run_output}, not 640")
endif()

find_program(GROFF groff)
if(GROFF)
  run(${GROFF} -man -Tutf8 -ww -z ${stage}/usr/share/man/man1/zelkmixer.1)
  if(NOT run_output STREQUAL "")
    message(FATAL_ERROR "the manual page has faults:\n${run_output}")
  endif()
endif()

set(main_stage ${WORK_DIR}/main-stage)
run(${CMAKE_COMMAND} -E env DESTDIR=${main_stage} ${CMAKE_COMMAND} --install ${MAIN_BUILD} --prefix /usr)
if(MAIN_HAS_PBX_HEADERS AND NOT EXISTS ${main_stage}/usr/lib/asterisk/modules/chan_zelk.so)
  message(FATAL_ERROR "the main build has PBX headers but installed no module")
endif()
if(NOT MAIN_HAS_PBX_HEADERS)
  file(GLOB_RECURSE modules ${main_stage}/*.so ${main_stage}/*.sample)
  if(modules)
    message(FATAL_ERROR "a build for the stand-in host only installed ${modules}")
  endif()
endif()

# Only where the compiler finds no PBX headers of its own.
set(bare ${WORK_DIR}/bare)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${bare} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_C_COMPILER=${CC} -DZELK_TESTS=OFF)
if(NOT run_output MATCHES "building the installable module against")
  if(NOT run_output MATCHES "no PBX development headers found.*-DZELK_PBX_INCLUDE_DIR=<prefix>/include.*for the tests only")
    message(FATAL_ERROR "configure without headers does not say what to do:\n${run_output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${bare} --target chan_zelk_pbx
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "no PBX development headers were found.*-DZELK_PBX_INCLUDE_DIR")
    message(FATAL_ERROR "the module's target without headers (${rc}):\n${out}")
  endif()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
