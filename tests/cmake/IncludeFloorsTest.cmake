# Every folder of src/ includes only its own floor and the floors below it:
#   programs > app > burn, record > firmware, device > res, platform
#   programs > line > record, platform   (the line page never sees the station's code)
# burn may use record (it writes the production record) and firmware may use device (the
# identities and reserved serial numbers); nothing goes back up. Run by ctest:
#   cmake -DSOURCE_DIR=<repo>/src -P tests/cmake/IncludeFloorsTest.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "IncludeFloorsTest.cmake: SOURCE_DIR is not given")
endif()

# What each top-level folder may include (its own folder is always allowed).
set(allowed_platform "")
set(allowed_res      "platform")
set(allowed_device   "platform")
set(allowed_firmware "device;res;platform")
set(allowed_record   "platform")
set(allowed_burn     "record;firmware;device;res;platform")
set(allowed_app      "burn;record;firmware;device;res;platform")
set(allowed_line     "record;platform")
set(allowed_programs "line;app;burn;record;firmware;device;res;platform")
set(folders platform res device firmware record burn app line programs)

set(faults "")
set(checked 0)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([^\"/]+)/" match "${line}")
      if(NOT match)
        continue()  # a header beside the file, or one of the build's generated headers
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(target STREQUAL folder OR NOT target IN_LIST folders)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${file}")
        string(STRIP "${line}" line)
        string(APPEND faults "  ${where}: ${line} (${folder}/ may not include ${target}/)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "IncludeFloorsTest: no sources under ${SOURCE_DIR}")
endif()
if(faults)
  message(FATAL_ERROR "Includes that go up a floor:\n${faults}")
endif()
message(STATUS "IncludeFloorsTest: ${checked} files, no include goes up a floor")
