# Writes the header that names the day of the build: run at every build (not
# only at configure time), it rewrites the header only when the day changed,
# so a build on the same day recompiles nothing. SOURCE_DATE_EPOCH, when set,
# gives the date instead of the clock, for a build that must come out the
# same on every machine.
#
#   cmake -DOUT=<header> -P build_date.cmake
cmake_minimum_required(VERSION 3.25)
string(TIMESTAMP QD_BUILD_DATE "%Y-%m-%d")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "// Written at build time by backend/config/build_date.cmake.
#pragma once
#define QD_BUILD_DATE \"@QD_BUILD_DATE@\"
" @ONLY)
