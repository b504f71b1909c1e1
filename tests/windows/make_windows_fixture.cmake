# Makes, from the build machine, what the Windows unpacker's tests cannot make for themselves under
# Wine, whose Windows API makes neither links nor folders that others may change: run with
#   cmake -DDIR=<folder> -P make_windows_fixture.cmake
#
#   DIR/shared/           writable by everyone (no sticky bit)
#   DIR/shared/inner/     private, inside it
#   DIR/outside/keep.bin  what no removal may touch
#   DIR/linked_parent     a link to DIR/outside
#   DIR/unpacked/         as an unpack directory: file.bin, sub/inner.bin and link -> ../outside
#   DIR/sweep/flash_migration-0123456789ab/  an unpack folder's name and lock file, writable by
#                         everyone
cmake_minimum_required(VERSION 3.25)
if(NOT DIR)
  message(FATAL_ERROR "make_windows_fixture.cmake: DIR is not set")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/shared/inner" "${DIR}/outside" "${DIR}/unpacked/sub")
file(CHMOD "${DIR}/shared" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
file(CHMOD "${DIR}/shared/inner" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${DIR}/outside/keep.bin" "keep")
file(WRITE "${DIR}/unpacked/file.bin" "file")
file(WRITE "${DIR}/unpacked/sub/inner.bin" "inner")
file(CREATE_LINK "${DIR}/outside" "${DIR}/linked_parent" SYMBOLIC)
file(CREATE_LINK "../outside" "${DIR}/unpacked/link" SYMBOLIC)
set(stale "${DIR}/sweep/flash_migration-0123456789ab")
file(MAKE_DIRECTORY "${stale}")
file(WRITE "${stale}/.flash_migration.lock" "")
file(WRITE "${stale}/firmware.bin" "firmware")
file(CHMOD "${stale}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
           GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
