# Makes the .deb: both programs with the vendor's bundle beside them in INSTALLED_DIR, links to
# them in /usr/bin, the device rule, the menu entry, the icon, the metainfo, the manual pages, the
# copyright and the changelog. Run with cmake -P and
#   -DCONSOLE=<built console program> -DGUI=<built desktop program> -DBUNDLE_DIR=<folder>
#   -DOUTPUT=<.deb file> -DWORK_DIR=<scratch> -DSOURCE_DIR=<packaging/deb>
#   -DDESKTOP_ENTRY=<gui/flash_migration_gui.desktop> -DBRIDGE_LISTS=<built bridge lists program>
#   -DVERSION=<project version> -DARCH=<dpkg architecture> -DAPP_ID=<reverse-DNS id>
#   -DMAINTAINER=<"Name <address>"> -DVENDOR=<name> -DINSTALLED_DIR=</usr/lib/flash-migration>
#   -DSTRIP=<strip> -DPATCHELF=<patchelf> -DOBJDUMP=<objdump> -DDPKG_DEB=<dpkg-deb>
#   -DDPKG_SHLIBDEPS=<dpkg-shlibdeps> -DDPKG_PARSECHANGELOG=<dpkg-parsechangelog> -DGZIP=<gzip>
#   -DICON_SVG=<the icon's source> -DICON_PNGS=<its renderings, .../hicolor/<N>x<N>/apps/*.png,
#   |-separated>
#
# The Depends are what dpkg-shlibdeps finds the ELF files need (so Debian's own Qt 6 and
# libserialport, which the package does not carry), and Qt's platform plugins, which the desktop
# program loads without linking them. Built from the same inputs, the .deb is the same byte for
# byte: every time stamp is the changelog's.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/RequireArguments.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/bundle_files.cmake")
flash_migration_require_definitions(make_deb.cmake
  CONSOLE GUI BUNDLE_DIR OUTPUT WORK_DIR SOURCE_DIR DESKTOP_ENTRY BRIDGE_LISTS VERSION ARCH APP_ID
  MAINTAINER VENDOR INSTALLED_DIR STRIP PATCHELF OBJDUMP DPKG_DEB DPKG_SHLIBDEPS
  DPKG_PARSECHANGELOG GZIP ICON_SVG ICON_PNGS)

set(package flash-migration)
string(REGEX REPLACE "^/" "" lib_dir "${INSTALLED_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    list(GET ARGN 0 program)
    message(FATAL_ERROR "${program} failed: ${error}")
  endif()
endfunction()

# @NAME@ in a file of SOURCE_DIR replaced by the value of the variable NAME, for the package.
function(configure_file_from_source name destination)
  file(READ "${SOURCE_DIR}/${name}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${destination}" "${text}")
endfunction()

# ---- The changelog: the version it gives, and the time stamp of everything ----
file(REMOVE_RECURSE "${WORK_DIR}")
set(stage "${WORK_DIR}/debian/${package}")
file(MAKE_DIRECTORY "${stage}/DEBIAN")
configure_file_from_source(changelog "${WORK_DIR}/changelog")
foreach(field Version Timestamp)
  execute_process(COMMAND "${DPKG_PARSECHANGELOG}" -l "${WORK_DIR}/changelog" -S ${field}
                  OUTPUT_VARIABLE changelog_${field} OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "packaging/deb/changelog cannot be read: ${error}")
  endif()
endforeach()
if(NOT changelog_Version STREQUAL VERSION)
  message(FATAL_ERROR "packaging/deb/changelog's newest entry is for ${changelog_Version}, not "
                      "${VERSION}: add an entry for ${VERSION} at its top")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${changelog_Timestamp}")
string(TIMESTAMP DATE "%Y-%m-%d" UTC)

# ---- The vendor's bundle and the programs, in INSTALLED_DIR ----
flash_migration_bundle_files(bundle_files "${BUNDLE_DIR}" esptool)
flash_migration_refuse_unpackable("${BUNDLE_DIR}" ${bundle_files})
set(vendor_files "")
foreach(f IN LISTS bundle_files)
  if(f MATCHES "^(flash_migration|flash_migration_gui)$")
    message(FATAL_ERROR "${BUNDLE_DIR}/${f}: that name is the program's own")
  endif()
  # One word each in the copyright's Files field, which a space would split.
  if(NOT f STREQUAL "esptool")
    string(REGEX REPLACE "[ \t]" "?" pattern "${f}")
    list(APPEND vendor_files "${lib_dir}/${pattern}")
  endif()
endforeach()
set(app "${stage}/${lib_dir}")
file(MAKE_DIRECTORY "${app}")
foreach(f IN LISTS bundle_files)
  get_filename_component(sub "${f}" DIRECTORY)
  # The vendor's files as they came, never stripped: a single-file esptool (PyInstaller's) carries
  # its archive after the ELF part, which strip would cut off. Their modes as Debian installs
  # files: 0755 for esptool and whatever else the vendor made executable, 0644 for the rest.
  file(COPY "${BUNDLE_DIR}/${f}" DESTINATION "${app}/${sub}")
  execute_process(COMMAND test -x "${BUNDLE_DIR}/${f}" RESULT_VARIABLE not_executable)
  if(f STREQUAL "esptool" OR not_executable EQUAL 0)
    file(CHMOD "${app}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${app}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
foreach(program IN ITEMS "${CONSOLE}" "${GUI}")
  get_filename_component(name "${program}" NAME)
  file(COPY_FILE "${program}" "${app}/${name}")
  # Debian's own libraries from the system's folders: no run path, no debug information.
  run("${PATCHELF}" --remove-rpath "${app}/${name}")
  run("${STRIP}" --remove-section=.comment --remove-section=.note "${app}/${name}")
  file(CHMOD "${app}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                          GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # Relative, as Debian's policy wants a link within /usr; the program finds its files next to
  # the link's target, which the system reports as the running program.
  file(MAKE_DIRECTORY "${stage}/usr/bin")
  file(RELATIVE_PATH target "/usr/bin" "${INSTALLED_DIR}/${name}")
  file(CREATE_LINK "${target}" "${stage}/usr/bin/${name}" SYMBOLIC)
endforeach()

# ---- The device rule, and the lists of the bridges the other files carry ----
foreach(list udev-rule modaliases usb-ids rule-file)
  execute_process(COMMAND "${BRIDGE_LISTS}" ${list} OUTPUT_VARIABLE bridges_${list}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0 OR bridges_${list} STREQUAL "")
    message(FATAL_ERROR "${BRIDGE_LISTS} ${list} failed: ${error}")
  endif()
endforeach()
set(rules "${stage}/usr/lib/udev/rules.d")
file(MAKE_DIRECTORY "${rules}")
string(STRIP "${bridges_rule-file}" RULE_FILE)
file(WRITE "${rules}/${RULE_FILE}" "${bridges_udev-rule}")
string(REGEX REPLACE "\n$" "" MODALIASES "${bridges_modaliases}")
string(STRIP "${bridges_usb-ids}" USB_IDS)
string(REPLACE "\n" "|" USB_IDS "${USB_IDS}")

# ---- What the desktop shows: the menu entry, the icon, the metainfo ----
set(share "${stage}/usr/share")
file(MAKE_DIRECTORY "${share}/applications" "${share}/metainfo")
# The plain build's menu entry, with the icon under the package's id.
file(READ "${DESKTOP_ENTRY}" entry)
string(REGEX REPLACE "\nIcon=[^\n]*" "\nIcon=${APP_ID}" entry "${entry}")
file(WRITE "${share}/applications/${APP_ID}.desktop" "${entry}")
configure_file_from_source(metainfo.xml "${share}/metainfo/${APP_ID}.metainfo.xml")
# The program's one icon under the package's id: the drawing, and each size rendered from it.
set(icons "${share}/icons/hicolor")
file(MAKE_DIRECTORY "${icons}/scalable/apps")
file(COPY_FILE "${ICON_SVG}" "${icons}/scalable/apps/${APP_ID}.svg")
string(REPLACE "|" ";" ICON_PNGS "${ICON_PNGS}")
foreach(png IN LISTS ICON_PNGS)
  get_filename_component(apps "${png}" DIRECTORY)
  get_filename_component(size_dir "${apps}" DIRECTORY)
  get_filename_component(size "${size_dir}" NAME)
  if(NOT size MATCHES "^[0-9]+x[0-9]+$")
    message(FATAL_ERROR "${png} is not in a folder of the icon's size, such as 48x48")
  endif()
  file(MAKE_DIRECTORY "${icons}/${size}/apps")
  file(COPY_FILE "${png}" "${icons}/${size}/apps/${APP_ID}.png")
endforeach()

# ---- The manual pages, the copyright and the changelog ----
file(MAKE_DIRECTORY "${share}/man/man1" "${share}/doc/${package}")
foreach(page flash_migration.1 flash_migration_gui.1)
  configure_file_from_source(${page} "${WORK_DIR}/${page}")
  # -n: no name or time stamp in the gzip header, so the same page compresses the same.
  run("${GZIP}" -9n "${WORK_DIR}/${page}")
  file(RENAME "${WORK_DIR}/${page}.gz" "${share}/man/man1/${page}.gz")
endforeach()
# One a line, each continuation line indented, as the copyright format folds a field.
list(JOIN vendor_files "\n " VENDOR_FILES)
if(VENDOR_FILES STREQUAL "")
  message(FATAL_ERROR "The bundle folder ${BUNDLE_DIR} holds esptool alone: no images")
endif()
set(INSTALLED_DIR_RELATIVE "${lib_dir}")
configure_file_from_source(copyright "${share}/doc/${package}/copyright")
# Without a Debian revision the version is a native package's: changelog.gz, not
# changelog.Debian.gz.
run("${GZIP}" -9n "${WORK_DIR}/changelog")
file(RENAME "${WORK_DIR}/changelog.gz" "${share}/doc/${package}/changelog.gz")

# ---- The maintainer scripts ----
file(READ "${SOURCE_DIR}/retrigger_bridges.sh" RETRIGGER_BRIDGES)
string(CONFIGURE "${RETRIGGER_BRIDGES}" RETRIGGER_BRIDGES @ONLY)
string(REGEX REPLACE "\n$" "" RETRIGGER_BRIDGES "${RETRIGGER_BRIDGES}")
foreach(script postinst postrm)
  configure_file_from_source(${script} "${stage}/DEBIAN/${script}")
  file(CHMOD "${stage}/DEBIAN/${script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                     GROUP_READ GROUP_EXECUTE WORLD_READ
                                                     WORLD_EXECUTE)
endforeach()

# ---- What the ELF files need ----
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/usr/*")
list(SORT files)
set(elf_files "")
set(private_dirs "")
foreach(f IN LISTS files)
  if(IS_SYMLINK "${stage}/${f}")
    continue()
  endif()
  file(READ "${stage}/${f}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  # A static program (a vendor's esptool, say) needs nothing that dpkg-shlibdeps could name.
  execute_process(COMMAND "${OBJDUMP}" -p "${stage}/${f}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${f}: ${error}")
  endif()
  if(dump MATCHES "NEEDED")
    list(APPEND elf_files "-e${stage}/${f}")
  endif()
  # Libraries a vendor's esptool brings in its own folders are the package's, not the system's.
  get_filename_component(dir "${f}" DIRECTORY)
  if(dir MATCHES "^${lib_dir}(/|$)")
    list(APPEND private_dirs "-l${stage}/${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES private_dirs)
# dpkg-shlibdeps reads the package's name from a source tree's control file.
file(WRITE "${WORK_DIR}/debian/control"
     "Source: ${package}\n\nPackage: ${package}\nArchitecture: any\n")
execute_process(COMMAND "${DPKG_SHLIBDEPS}" -O ${private_dirs} ${elf_files}
                WORKING_DIRECTORY "${WORK_DIR}"
                OUTPUT_VARIABLE substvars RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps could not tell what the programs need: ${error}")
endif()
set(depends "${CMAKE_MATCH_1}")
# Loaded by Qt, not linked: without the X11 platform plugin the window cannot open.
string(APPEND depends ", qt6-qpa-plugins")

# ---- The control file, the files' digests, the package ----
set(installed_size 0)
set(md5sums "")
foreach(f IN LISTS files)
  if(IS_SYMLINK "${stage}/${f}")
    math(EXPR installed_size "${installed_size} + 1")
    continue()
  endif()
  file(SIZE "${stage}/${f}" size)
  math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
  file(MD5 "${stage}/${f}" md5)
  string(APPEND md5sums "${md5}  ${f}\n")
endforeach()
file(WRITE "${stage}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${stage}/DEBIAN/control" "Package: ${package}
Version: ${VERSION}
Architecture: ${ARCH}
Maintainer: ${MAINTAINER}
Installed-Size: ${installed_size}
Depends: ${depends}
Section: electronics
Priority: optional
Description: Velmora to Dravon controller migration tool
 A field utility for technicians: it turns a legacy Velmora controller into a
 Dravon controller by rewriting the whole flash of the controller's ESP32 chip
 over USB. It finds the serial port on which the chip answers, has esptool
 erase the flash, write the four images and verify them, and says plainly what
 happens. A desktop program and a console program, with the vendor's esptool,
 images and settings.
 .
 The person at the computer may use the known USB-to-serial bridges without
 joining the dialout group, and ModemManager leaves them alone.
")

# Folders as Debian installs them, whatever the umask here; dpkg-deb makes root their owner.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${stage}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
file(CHMOD "${stage}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
run("${DPKG_DEB}" --root-owner-group -Zxz --build "${stage}" "${OUTPUT}")
