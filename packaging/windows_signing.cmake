# Authenticode signing of what a Windows build ships, with Debian's osslsigncode.
#
# Included by the project (a Windows build), it adds the cache variables through which a vendor
# gives the build a code-signing certificate:
#   FLASH_MIGRATION_SIGN_CERT       the certificate, with its chain, PEM or DER (-certs)
#   FLASH_MIGRATION_SIGN_KEY        its private key, PEM or DER (-key)
#   FLASH_MIGRATION_SIGN_PASS_FILE  optional: a file whose first line is the key's passphrase
#                                   (-readpass); the passphrase itself never appears on a command
#                                   line, in the cache or in the build's files
#   FLASH_MIGRATION_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping service (-ts), so that
#                                   signatures stay valid after the certificate expires; empty by
#                                   default, since a build may have no network
# and, when a certificate is given, sets FLASH_MIGRATION_SIGN on and FLASH_MIGRATION_SIGN_INPUTS to
# the files given (for a rule's DEPENDS). Then
#   flash_migration_windows_sign_command(<out_var> <file>)
# sets <out_var> to a command (a list, for add_custom_command's COMMAND) that signs <file> in place
# with SHA-256, or to an empty list when no certificate is given. A certificate without a key, or
# a file that does not exist, stops the configuration.
#
# Run as a script (cmake -DFILE=<file> -DOSSLSIGNCODE=... -DCERT=... -DKEY=... [-DPASS_FILE=...]
# [-DTIMESTAMP_URL=...] -P windows_signing.cmake) it signs FILE in place, which is what that command
# does. For the build's own scripts (packaging/make_package.cmake, windows_folder.cmake), which
# sign as they lay files out:
#   flash_migration_windows_sign_definitions(<out_var>)   (project mode)
# gives the -D options that hand such a script the signing inputs (SIGN_OSSLSIGNCODE, SIGN_CERT,
# SIGN_KEY, SIGN_PASS_FILE, SIGN_TIMESTAMP_URL; empty without a certificate), and in the script
#   flash_migration_windows_sign_files(<file>...)
# signs each file in place with them, and does nothing when SIGN_CERT is empty;
#   flash_migration_windows_signed(<out_var> <file>)
# says whether <file> carries a signature already.

# The name a signature shows (osslsigncode -n), as Windows' prompts show it.
set(FLASH_MIGRATION_SIGN_DESCRIPTION "Velmora Legacy to Dravon Migration Tool")

include("${CMAKE_CURRENT_LIST_DIR}/windows_pe.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/RequireArguments.cmake")

function(flash_migration_windows_signed out_var file)
  flash_migration_pe_layout("${file}" pe)
  if(pe_CERTIFICATES_AT OR pe_CERTIFICATES_SIZE)
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(flash_migration_windows_sign_file file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OSSLSIGNCODE;CERT;KEY;PASS_FILE;TIMESTAMP_URL" "")
  flash_migration_require_arguments(flash_migration_windows_sign_file OSSLSIGNCODE CERT KEY)
  set(options -certs "${arg_CERT}" -key "${arg_KEY}")
  if(arg_PASS_FILE)
    list(APPEND options -readpass "${arg_PASS_FILE}")
  endif()
  if(arg_TIMESTAMP_URL)
    list(APPEND options -ts "${arg_TIMESTAMP_URL}")
  endif()
  # osslsigncode writes a new file; the signed one replaces the old only when it is whole.
  set(signed "${file}.signed")
  file(REMOVE "${signed}")
  # Never a prompt for a passphrase: a key that needs one is given PASS_FILE.
  execute_process(
    COMMAND "${arg_OSSLSIGNCODE}" sign ${options} -h sha256 -n "${FLASH_MIGRATION_SIGN_DESCRIPTION}"
            -in "${file}" -out "${signed}"
    INPUT_FILE /dev/null RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(REMOVE "${signed}")
    message(FATAL_ERROR "osslsigncode could not sign ${file}: ${output}")
  endif()
  file(RENAME "${signed}" "${file}")
endfunction()

function(flash_migration_windows_sign_files)
  if(NOT SIGN_CERT)
    return()
  endif()
  foreach(file IN LISTS ARGN)
    flash_migration_windows_sign_file("${file}" OSSLSIGNCODE "${SIGN_OSSLSIGNCODE}"
                                      CERT "${SIGN_CERT}" KEY "${SIGN_KEY}"
                                      PASS_FILE "${SIGN_PASS_FILE}"
                                      TIMESTAMP_URL "${SIGN_TIMESTAMP_URL}")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT FILE)
    message(FATAL_ERROR "windows_signing.cmake: FILE is not set")
  endif()
  flash_migration_windows_sign_file("${FILE}" OSSLSIGNCODE "${OSSLSIGNCODE}" CERT "${CERT}"
                                    KEY "${KEY}" PASS_FILE "${PASS_FILE}"
                                    TIMESTAMP_URL "${TIMESTAMP_URL}")
  return()
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(FLASH_MIGRATION_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate (with its chain) for the Windows exes, DLLs, packages and MSI")
set(FLASH_MIGRATION_SIGN_KEY "" CACHE FILEPATH "The code-signing certificate's private key")
set(FLASH_MIGRATION_SIGN_PASS_FILE "" CACHE FILEPATH
    "Optional: a file holding the private key's passphrase")
set(FLASH_MIGRATION_SIGN_TIMESTAMP_URL "" CACHE STRING
    "Optional: an RFC 3161 time-stamping service for the signatures")

# Checked at every include: the function below reads only the cache, so that any folder may use
# it, whichever folder included this first.
set(FLASH_MIGRATION_SIGN OFF)
if(FLASH_MIGRATION_SIGN_CERT OR FLASH_MIGRATION_SIGN_KEY)
  if(NOT FLASH_MIGRATION_SIGN_CERT OR NOT FLASH_MIGRATION_SIGN_KEY)
    message(FATAL_ERROR
            "Signing needs both FLASH_MIGRATION_SIGN_CERT and FLASH_MIGRATION_SIGN_KEY")
  endif()
  foreach(var FLASH_MIGRATION_SIGN_CERT FLASH_MIGRATION_SIGN_KEY FLASH_MIGRATION_SIGN_PASS_FILE)
    if(${var} AND NOT EXISTS "${${var}}")
      message(FATAL_ERROR "${var}: ${${var}} does not exist")
    endif()
  endforeach()
  find_program(FLASH_MIGRATION_OSSLSIGNCODE osslsigncode)
  if(NOT FLASH_MIGRATION_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (scripts/setup.sh installs it)")
  endif()
  set(FLASH_MIGRATION_SIGN ON)
endif()

# The files a signing step reads, for a rule's DEPENDS: a new certificate signs anew.
set(FLASH_MIGRATION_SIGN_INPUTS "")
if(FLASH_MIGRATION_SIGN)
  foreach(var FLASH_MIGRATION_SIGN_CERT FLASH_MIGRATION_SIGN_KEY FLASH_MIGRATION_SIGN_PASS_FILE)
    if(${var})
      list(APPEND FLASH_MIGRATION_SIGN_INPUTS "${${var}}")
    endif()
  endforeach()
endif()

function(flash_migration_windows_sign_command out_var file)
  if(NOT FLASH_MIGRATION_SIGN_CERT OR NOT FLASH_MIGRATION_SIGN_KEY)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(${out_var}
      "${CMAKE_COMMAND}" "-DFILE=${file}" "-DOSSLSIGNCODE=${FLASH_MIGRATION_OSSLSIGNCODE}"
      "-DCERT=${FLASH_MIGRATION_SIGN_CERT}" "-DKEY=${FLASH_MIGRATION_SIGN_KEY}"
      "-DPASS_FILE=${FLASH_MIGRATION_SIGN_PASS_FILE}"
      "-DTIMESTAMP_URL=${FLASH_MIGRATION_SIGN_TIMESTAMP_URL}"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      PARENT_SCOPE)
endfunction()

function(flash_migration_windows_sign_definitions out_var)
  set(cert "")
  set(key "")
  if(FLASH_MIGRATION_SIGN_CERT AND FLASH_MIGRATION_SIGN_KEY)
    set(cert "${FLASH_MIGRATION_SIGN_CERT}")
    set(key "${FLASH_MIGRATION_SIGN_KEY}")
  endif()
  set(${out_var}
      "-DSIGN_OSSLSIGNCODE=${FLASH_MIGRATION_OSSLSIGNCODE}" "-DSIGN_CERT=${cert}"
      "-DSIGN_KEY=${key}" "-DSIGN_PASS_FILE=${FLASH_MIGRATION_SIGN_PASS_FILE}"
      "-DSIGN_TIMESTAMP_URL=${FLASH_MIGRATION_SIGN_TIMESTAMP_URL}"
      PARENT_SCOPE)
endfunction()
