# USB ids are written in hexadecimal, with or without 0x (lsusb prints 1209:2810): "1234" is
# 0x1234, never decimal 1234.
#
# mp_parse_usb_id(<text> <hex-out> <error-out>): <hex-out> = four lower-case hexadecimal digits
# ("1209"), <error-out> empty; or <hex-out> empty and <error-out> saying what is wrong.
function(mp_parse_usb_id text hex_out error_out)
  string(STRIP "${text}" digits)
  string(REGEX REPLACE "^0[xX]" "" digits "${digits}")
  if(NOT digits MATCHES "^[0-9a-fA-F]+$")
    set(${hex_out} "" PARENT_SCOPE)
    set(${error_out} "'${text}' is not a hexadecimal USB id (write it as 0x1209 or 1209)"
        PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^0+" "" significant "${digits}")
  string(LENGTH "${significant}" length)
  if(length GREATER 4)
    set(${hex_out} "" PARENT_SCOPE)
    set(${error_out} "'${text}' is more than a 16-bit USB id (at most 0xffff)" PARENT_SCOPE)
    return()
  endif()
  string(TOLOWER "0000${significant}" padded)
  string(LENGTH "${padded}" length)
  math(EXPR start "${length} - 4")
  string(SUBSTRING "${padded}" ${start} 4 hex)
  set(${hex_out} "${hex}" PARENT_SCOPE)
  set(${error_out} "" PARENT_SCOPE)
endfunction()
