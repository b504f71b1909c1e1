# Lays out the benchmark's bundle: the stand-in tool padded to 20 MiB (an executable runs the same
# with bytes after its end, and a vendor's real esptool build is about that size) and four images
# of 2 MiB together. Run with cmake -P and -DSTANDIN=<stand-in executable> -DBUNDLE_DIR=<folder>.
cmake_minimum_required(VERSION 3.25)

# Appends printable filler until the file is `size` bytes long.
function(pad_to path size)
  string(REPEAT "0123456789abcdef" 65536 mebibyte)
  file(SIZE "${path}" have)
  while(have LESS size)
    math(EXPR missing "${size} - ${have}")
    if(missing GREATER_EQUAL 1048576)
      file(APPEND "${path}" "${mebibyte}")
    else()
      string(SUBSTRING "${mebibyte}" 0 ${missing} tail)
      file(APPEND "${path}" "${tail}")
    endif()
    file(SIZE "${path}" have)
  endwhile()
endfunction()

file(REMOVE_RECURSE "${BUNDLE_DIR}")
file(MAKE_DIRECTORY "${BUNDLE_DIR}")
file(COPY_FILE "${STANDIN}" "${BUNDLE_DIR}/esptool")
file(CHMOD "${BUNDLE_DIR}/esptool" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                              GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
pad_to("${BUNDLE_DIR}/esptool" 20971520)

set(sizes bootloader=32768 partitions=3072 boot_app0=8192 firmware=2053120)  # 2 MiB in all
foreach(pair IN LISTS sizes)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 image)
  list(GET pair 1 size)
  file(WRITE "${BUNDLE_DIR}/${image}.bin" "")
  pad_to("${BUNDLE_DIR}/${image}.bin" ${size})
endforeach()
