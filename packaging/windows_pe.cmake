# flash_migration_pe_layout(<file> <prefix>)
#
# Where Authenticode signing changes the PE image <file>, read from its headers as
# package/authenticode_layout.cpp reads them (the two must agree): sets <prefix>_CHECKSUM_AT and
# <prefix>_SECURITY_AT, the file offsets of the optional header's 4-byte CheckSum and of the
# 8-byte security entry of its data directory, and <prefix>_CERTIFICATES_AT and
# <prefix>_CERTIFICATES_SIZE, what that entry says (0 and 0 when nobody has signed it). All four
# are empty when <file> is no PE image whose headers hold a security entry. For script mode too.

# <out_var>: the `size` bytes at `at` of `file` as a little-endian number, or empty when the file
# ends before them.
function(flash_migration_pe_number out_var file at size)
  file(READ "${file}" hex OFFSET ${at} LIMIT ${size} HEX)
  string(LENGTH "${hex}" length)
  math(EXPR wanted "${size} * 2")
  if(NOT length EQUAL wanted)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(reversed "")
  foreach(i RANGE 1 ${size})
    math(EXPR from "(${size} - ${i}) * 2")
    string(SUBSTRING "${hex}" ${from} 2 byte)
    string(APPEND reversed "${byte}")
  endforeach()
  math(EXPR value "0x${reversed}")
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

function(flash_migration_pe_layout file prefix)
  foreach(field CHECKSUM_AT SECURITY_AT CERTIFICATES_AT CERTIFICATES_SIZE)
    set(${prefix}_${field} "" PARENT_SCOPE)
  endforeach()
  file(READ "${file}" dos_magic LIMIT 2 HEX)
  flash_migration_pe_number(pe_at "${file}" 60 4)  # e_lfanew, at 0x3c
  if(NOT dos_magic STREQUAL "4d5a" OR pe_at STREQUAL "")
    return()
  endif()
  file(READ "${file}" signature OFFSET ${pe_at} LIMIT 4 HEX)
  math(EXPR optional_size_at "${pe_at} + 4 + 16")
  math(EXPR optional_at "${pe_at} + 4 + 20")
  flash_migration_pe_number(optional_size "${file}" ${optional_size_at} 2)
  flash_migration_pe_number(magic "${file}" ${optional_at} 2)
  if(NOT signature STREQUAL "50450000" OR magic STREQUAL "")
    return()
  endif()
  # The data directory's count and entries, in a PE32 and a PE32+ optional header.
  if(magic EQUAL 267)  # 0x10b
    set(count_at 92)
    set(directory_at 96)
  elseif(magic EQUAL 523)  # 0x20b
    set(count_at 108)
    set(directory_at 112)
  else()
    return()
  endif()
  math(EXPR entry_at "${directory_at} + 8 * 4")  # IMAGE_DIRECTORY_ENTRY_SECURITY
  math(EXPR entry_end "${entry_at} + 8")
  if(optional_size LESS entry_end)
    return()
  endif()
  math(EXPR count_file_at "${optional_at} + ${count_at}")
  math(EXPR entry_file_at "${optional_at} + ${entry_at}")
  math(EXPR size_file_at "${entry_file_at} + 4")
  flash_migration_pe_number(count "${file}" ${count_file_at} 4)
  flash_migration_pe_number(certificates_at "${file}" ${entry_file_at} 4)
  flash_migration_pe_number(certificates_size "${file}" ${size_file_at} 4)
  if(certificates_size STREQUAL "" OR count LESS_EQUAL 4)
    return()
  endif()
  math(EXPR checksum_at "${optional_at} + 64")
  set(${prefix}_CHECKSUM_AT ${checksum_at} PARENT_SCOPE)
  set(${prefix}_SECURITY_AT ${entry_file_at} PARENT_SCOPE)
  set(${prefix}_CERTIFICATES_AT ${certificates_at} PARENT_SCOPE)
  set(${prefix}_CERTIFICATES_SIZE ${certificates_size} PARENT_SCOPE)
endfunction()
