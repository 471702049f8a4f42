# SPDX-License-Identifier: MIT
# The install as a newcomer makes it, into a throwaway prefix:
#   - every run path that the build writes, in the build tree and
#     installed, has no empty entry (which would make the loader search the
#     folder the tool runs in); an installed tool's leads to the installed
#     library through $ORIGIN, so it runs with no LD_LIBRARY_PATH;
#   - the installed suica-history lists the example card, and suica-decode
#     and pasori-scan answer --version with the project's version;
#   - README's C program, each examples/*.c and the version check build
#     against the install through pkg-config, as C and as C++, with every
#     warning an error; README's program lists the example card and the
#     version check passes.
#
#   cmake -DBUILD=... -DSOURCE=... -DROOT=... -DVERSION=...
#         -DCC=... -DCXX=... -DPKG_CONFIG=... -DSKIP_INSTALL_RPATH=...
#         -DSANITIZE=... -P install_test.cmake
cmake_minimum_required(VERSION 3.18)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs COMMAND...; fails unless it exits 0.  OUT gets its standard output.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    fail("${command}: status ${status}\n${errors}${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# FILE's run path as the loader reads it, entries apart by ':'.
function(run_path out file)
  file(READ_ELF "${file}" RUNPATH runpath RPATH rpath)
  if(NOT "${rpath}" STREQUAL "")
    fail("${file}: an RPATH (${rpath}) where RUNPATH was meant")
  endif()
  string(REPLACE ";" ":" runpath "${runpath}")  # READ_ELF splits at ':'
  set(${out} "${runpath}" PARENT_SCOPE)
endfunction()

function(check_no_empty_entry file)
  run_path(runpath "${file}")
  if(runpath MATCHES "^:|::|:$")
    fail("${file}: RUNPATH ${runpath} has an empty entry")
  endif()
endfunction()

# Staged (DESTDIR) under the throwaway folder ROOT, so that a folder given
# as an absolute path (the udev rules' in a package build) stays in it too.
unset(ENV{LD_LIBRARY_PATH})
file(REMOVE_RECURSE "${ROOT}")
set(ENV{DESTDIR} "${ROOT}")
run(ignored ${CMAKE_COMMAND} --install "${BUILD}" --prefix /opt/newcomer)
unset(ENV{DESTDIR})
set(PREFIX "${ROOT}/opt/newcomer")

# Every ELF file of the build tree's top and of the install.
file(GLOB built LIST_DIRECTORIES false "${BUILD}/*")
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/bin/*"
     "${PREFIX}/lib*/*.so*")
foreach(file ${built} ${installed})
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46" AND NOT IS_SYMLINK "${file}")
    check_no_empty_entry("${file}")
  endif()
endforeach()

file(GLOB library "${PREFIX}/lib*/libpasori.so.1"
     "${PREFIX}/lib*/*/libpasori.so.1")
get_filename_component(libdir "${library}" DIRECTORY)
set(card "${SOURCE}/examples/commuter.card")
set(tool_environment "")
foreach(tool suica-history suica-decode pasori-scan)
  run_path(entries "${PREFIX}/bin/${tool}")
  if(SKIP_INSTALL_RPATH)
    if(NOT "${entries}" STREQUAL "")
      fail("${tool}: RUNPATH ${entries}, with CMAKE_SKIP_INSTALL_RPATH")
    endif()
    set(tool_environment ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir})
  else()
    file(RELATIVE_PATH to_lib "${PREFIX}/bin" "${libdir}")
    if(NOT entries STREQUAL "$ORIGIN/${to_lib}")
      fail("${tool}: RUNPATH ${entries}, not $ORIGIN/${to_lib}")
    endif()
  endif()
endforeach()
run(listing ${tool_environment} "${PREFIX}/bin/suica-history" "${card}")
file(READ "${SOURCE}/tests/data/commuter.out" expected)
if(NOT listing STREQUAL expected)
  fail("the installed suica-history lists ${card} as\n${listing}")
endif()
foreach(tool suica-decode pasori-scan)
  run(answer ${tool_environment} "${PREFIX}/bin/${tool}" --version)
  if(NOT answer STREQUAL "${tool} ${VERSION}\n")
    fail("${tool} --version: ${answer}")
  endif()
endforeach()

# README's C program: the first ```c block of its "## C" section.
file(READ "${SOURCE}/README.md" readme)
string(FIND "${readme}" "\n## C\n" at)
if(at EQUAL -1)
  fail("README.md has no \"## C\" section")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)
string(FIND "${section}" "\n```c\n" start)
if(start EQUAL -1)
  fail("README.md's C section shows no ```c program")
endif()
math(EXPR start "${start} + 6")
string(SUBSTRING "${section}" ${start} -1 program)
string(FIND "${program}" "\n```\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${program}" 0 ${end} program)
set(work "${PREFIX}/programs")
file(MAKE_DIRECTORY "${work}")
file(WRITE "${work}/readme_program.c" "${program}")

set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ROOT}")
run(flags ${PKG_CONFIG} --cflags --libs libpasori)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(extra "")
if(SANITIZE)
  set(extra -fsanitize=address,undefined)
endif()
file(GLOB examples "${SOURCE}/examples/*.c")
foreach(source "${work}/readme_program.c" ${examples}
               "${SOURCE}/tests/support/version_check.c")
  get_filename_component(name "${source}" NAME_WE)
  run(ignored ${CC} -std=c11 -Wall -Wextra -Werror ${extra}
      -o "${work}/${name}" "${source}" ${flags})
  run(ignored ${CXX} -x c++ -Wall -Wextra -Werror ${extra}
      -o "${work}/${name}-c++" "${source}" -x none ${flags})
endforeach()

set(program_environment ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir})
file(READ "${SOURCE}/tests/data/list_card.out" blocks)
foreach(program readme_program readme_program-c++)
  run(output ${program_environment} "${work}/${program}" "${card}")
  if(NOT output STREQUAL "IDm 01010A108E1B623C\n${blocks}")
    fail("README's C program (${program}) lists ${card} as\n${output}")
  endif()
endforeach()
foreach(program version_check version_check-c++)
  run(ignored ${program_environment} "${work}/${program}" "${VERSION}")
endforeach()
