# SPDX-License-Identifier: MIT
# The project's version (CMakeLists.txt) is the one version: the files that
# cannot take it from the build must say the same.
#
#   cmake -DSOURCE=... -DVERSION=... -P version_agrees.cmake
cmake_minimum_required(VERSION 3.18)
set(differ "")
function(expect file regex)
  file(READ "${SOURCE}/${file}" text)
  string(REGEX MATCHALL "${regex}" found "${text}")
  if(NOT found)
    set(differ "${differ}${file}: no match of ${regex}\n" PARENT_SCOPE)
    return()
  endif()
  foreach(match ${found})
    string(REGEX REPLACE "${regex}" "\\1" version "${match}")
    if(NOT version STREQUAL VERSION)
      set(differ "${differ}${file}: ${match} (not ${VERSION})\n" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# debian/changelog's newest entry is the packages' version.
expect(debian/changelog "^suica-history \\(([0-9.]+)\\)")
expect(packaging/freebsd/Makefile "DISTVERSION=\t([0-9.]+)")
expect(packaging/freebsd/Makefile "suica-history-([0-9.]+)[./]")
expect(packaging/freebsd/pkg-plist "libpasori\\.so\\.([0-9]+\\.[0-9]+\\.[0-9]+)")
expect(README.md "suica-history-([0-9.]+[0-9])[./]")
# Python's package metadata, where it is written out.
file(READ "${SOURCE}/python/pyproject.toml" pyproject)
if(pyproject MATCHES "\nversion = \"")
  expect(python/pyproject.toml "\nversion = \"([0-9.]+)\"")
endif()

if(differ)
  message(FATAL_ERROR "the project's version is ${VERSION}, but\n${differ}")
endif()
