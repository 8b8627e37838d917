# cmake -P UsbIdTest.cmake: the vendor-id option reads as USB ids are written.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/UsbId.cmake)

# text | expected hex, or "error" when the text must be refused
set(cases
  "0x1209|1209" "0X248A|248a" "1234|1234" "248a|248a" " 0x1209 |1209" "1|0001" "0x0|0000"
  "ffff|ffff" "0x00001209|1209"
  "|error" "0x|error" "junk|error" "12g4|error" "-1|error" "0x10000|error" "12345|error"
  "4660 decimal|error" "0x 1209|error")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 text)
  list(GET parts 1 expected)
  mp_parse_usb_id("${text}" hex error)
  if(expected STREQUAL "error")
    if(NOT hex STREQUAL "" OR error STREQUAL "")
      message(SEND_ERROR "'${text}': expected a refusal, got '${hex}'")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT hex STREQUAL expected OR NOT error STREQUAL "")
    message(SEND_ERROR "'${text}': expected '${expected}', got '${hex}' (${error})")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
list(LENGTH cases count)
message(STATUS "usb id cases: ${count}, failed: ${failures}")
