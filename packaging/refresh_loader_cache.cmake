# SPDX-License-Identifier: MIT
# refresh_loader_cache(LIBDIR): run by the install step once libpasori.so.1
# is in LIBDIR.  Programs other than the tools (one built with pkg-config's
# flags, Python's ctypes) find the library through the loader's cache, which
# knows a new library only once ldconfig has run: run it when installing as
# root, straight into the system (no DESTDIR), into a folder that the loader
# searches.  Otherwise say what the user must do, in one line.
function(refresh_loader_cache libdir)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()  # a staged install: the package's own step refreshes the cache
  endif()
  find_program(ldconfig ldconfig PATHS /sbin /usr/sbin NO_DEFAULT_PATH)
  if(NOT ldconfig)
    return()
  endif()

  # The folders that the loader's cache is built from.
  if(CMAKE_HOST_SYSTEM_NAME STREQUAL "FreeBSD")
    execute_process(COMMAND ${ldconfig} -r OUTPUT_VARIABLE listing
                    ERROR_QUIET)
    string(REGEX MATCH "search directories: ([^\n]*)" line "${listing}")
    string(REPLACE ":" ";" searched "${CMAKE_MATCH_1}")
    set(refresh ${ldconfig} -m ${libdir})
  else()
    # -N -X: list the folders without touching the cache or the links.
    execute_process(COMMAND ${ldconfig} -v -N -X OUTPUT_VARIABLE listing
                    ERROR_QUIET)
    string(REGEX MATCHALL "(^|\n)/[^:\n]*:" lines "${listing}")
    set(searched "")
    foreach(line ${lines})
      string(REGEX REPLACE "^\n?(/[^:]*):$" "\\1" folder "${line}")
      list(APPEND searched ${folder})
    endforeach()
    set(refresh ${ldconfig})
  endif()
  get_filename_component(libdir_real "${libdir}" REALPATH)
  set(is_searched FALSE)
  foreach(folder ${searched})
    get_filename_component(folder_real "${folder}" REALPATH)
    if(folder_real STREQUAL libdir_real)
      set(is_searched TRUE)
    endif()
  endforeach()

  execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(is_searched AND uid STREQUAL "0")
    message(STATUS "Refreshing the loader's cache: ${refresh}")
    execute_process(COMMAND ${refresh})
  elseif(is_searched)
    message(STATUS "Run 'sudo ${refresh}' so that programs find "
                   "libpasori.so.1 in ${libdir}")
  else()
    message(STATUS "libpasori.so.1 is in ${libdir}, which the loader does "
                   "not search: the installed tools find it by themselves; "
                   "other programs need LD_LIBRARY_PATH=${libdir}")
  endif()
endfunction()
