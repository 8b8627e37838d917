# Writes the placeholder firmware image that builds without a product image embed.
#
#   cmake [-DOUTPUT=<file>] -P cmake/MakePlaceholderFirmware.cmake
#
# The image is 11,500 bytes from a fixed formula, so every checkout and every build has the
# same bytes: an ASCII marker that shows up in any dump of a device burned by mistake, then
#   byte[i] = 1 + (73 * i + 29 * (i / 256) + 17) mod 255
# which is never 0x00 (CMake cannot write a NUL byte) and is not periodic within a block,
# so a lost, doubled or shifted byte in the embedding shows. tests/firmware repeats the
# formula to check the committed file; change both together.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED OUTPUT)
  set(OUTPUT "${CMAKE_CURRENT_LIST_DIR}/../src/res/placeholder-firmware.bin")
endif()

set(size 11500)
set(marker "MPTOOL PLACEHOLDER FIRMWARE - NOT FOR PRODUCTION - ")
string(LENGTH "${marker}" marker_length)

set(image "${marker}")
math(EXPR last "${size} - 1")
foreach(i RANGE ${marker_length} ${last})
  math(EXPR value "1 + (73 * ${i} + 29 * (${i} / 256) + 17) % 255")
  string(ASCII ${value} byte)
  string(APPEND image "${byte}")
endforeach()

file(WRITE "${OUTPUT}" "${image}")
file(SIZE "${OUTPUT}" written)
if(NOT written EQUAL size)
  message(FATAL_ERROR "placeholder image came out ${written} bytes, not ${size}")
endif()
