# Makes the per-machine MSI with Debian's wixl (msitools), for IT departments that install
# software rather than run it from a download, and for laptops that forbid programs in %TEMP%:
#
#   cmake -DOUTPUT=<msi> -DWORK_DIR=<folder> -DDESKTOP_FOLDER=<desktop program's folder>
#         -DCONSOLE_PROGRAM=<exe> -DBUNDLE_DIR=<folder> -DICON=<ico> -DVERSION=<x.y.z>
#         -DPRODUCT_NAME=<name> -DMANUFACTURER=<name> -DUPGRADE_CODE=<guid> -DWIXL=<wixl>
#         [-DSIGN_COMMAND=<command, |-separated>] -P windows_msi.cmake
#
# It installs into Program Files\<PRODUCT_NAME> the desktop program's folder as it ships
# (windows_folder.cmake), the console program and the vendor's bundle (esptool.exe, the images,
# the settings) in the same folder, where the programs run that esptool (package_start.h), with a
# Start-menu shortcut to the desktop program that shows the program icon, and an entry in
# Settings' installed apps with the same icon. Every version is a major upgrade of the one before
# (a new product code each build, the same UpgradeCode): installing it over an older one removes
# that first, so one entry is left; an older one over a newer is refused. With SIGN_COMMAND, the
# command that signs a file in place (windows_signing.cmake), the MSI is signed once made.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/RequireArguments.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/bundle_files.cmake")
flash_migration_require_definitions(windows_msi.cmake OUTPUT WORK_DIR DESKTOP_FOLDER
  CONSOLE_PROGRAM BUNDLE_DIR ICON VERSION PRODUCT_NAME MANUFACTURER UPGRADE_CODE WIXL)
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
  message(FATAL_ERROR "windows_msi.cmake: an MSI's version is major.minor[.build], not ${VERSION}")
endif()

# The folder as it will be installed: the desktop program's, then the console program and the
# bundle beside it. A bundle file of the same name as one of the programs' would silently replace
# it: refused.
set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${DESKTOP_FOLDER}/" DESTINATION "${stage}")
file(COPY "${CONSOLE_PROGRAM}" DESTINATION "${stage}")
flash_migration_bundle_files(bundle_files "${BUNDLE_DIR}" esptool.exe)
flash_migration_refuse_program_names(windows_msi.cmake "${stage}" ${bundle_files})
file(COPY "${BUNDLE_DIR}/" DESTINATION "${stage}")

# XML's five special characters, for names that go into attributes.
function(xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "'" "&apos;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One component per file, each in the directory element of its folder. Identifiers from the
# path's digest: the same file keeps the same identifier from one build to the next.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(by_dir_ "")  # the folders, "." for the top one (a CMake list cannot hold one empty item)
set(component_refs "")
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  if(dir STREQUAL "")
    set(dir ".")
  endif()
  get_filename_component(name "${file}" NAME)
  string(MD5 digest "${file}")
  xml_escape(name_xml "${name}")
  xml_escape(source_xml "stage/${file}")
  set(key "${dir}")
  if(NOT DEFINED files_in_${key}_)
    set(files_in_${key}_ "")
    list(APPEND by_dir_ "${dir}")
  endif()
  string(APPEND files_in_${key}_
    "          <Component Id=\"c${digest}\" Guid=\"*\" Win64=\"yes\">\n"
    "            <File Id=\"f${digest}\" Name=\"${name_xml}\" Source=\"${source_xml}\" KeyPath=\"yes\"/>\n"
    "          </Component>\n")
  string(APPEND component_refs "      <ComponentRef Id=\"c${digest}\"/>\n")
endforeach()
set(directories "")
foreach(dir IN LISTS by_dir_)
  if(dir STREQUAL ".")
    string(APPEND directories "${files_in_._}")
  else()
    if(dir MATCHES "/")
      message(FATAL_ERROR "windows_msi.cmake: ${dir}: one level of folders only")
    endif()
    string(MD5 digest "${dir}/")
    xml_escape(dir_xml "${dir}")
    string(APPEND directories "          <Directory Id=\"d${digest}\" Name=\"${dir_xml}\">\n"
                              "${files_in_${dir}_}"
                              "          </Directory>\n")
  endif()
endforeach()
if(NOT "flash_migration_gui.exe" IN_LIST files)
  message(FATAL_ERROR "windows_msi.cmake: ${DESKTOP_FOLDER} holds no flash_migration_gui.exe")
endif()

# Older versions and this very one are removed first, so that a vendor's rebuild of a version
# (new images, say) replaces the one installed rather than landing beside it; a newer one is
# refused. Windows Installer compares three fields; wixl ignores IncludeMaximum, so the bound is
# the next version, exclusive.
string(REPLACE "." ";" fields "${VERSION}")
list(APPEND fields 0)
list(GET fields 0 major)
list(GET fields 1 minor)
list(GET fields 2 build)
if(major GREATER 255 OR minor GREATER 255 OR build GREATER_EQUAL 65535)
  message(FATAL_ERROR "windows_msi.cmake: ${VERSION} is past what Windows Installer compares")
endif()
math(EXPR next_build "${build} + 1")
set(next_version "${major}.${minor}.${next_build}")

xml_escape(product_xml "${PRODUCT_NAME}")
xml_escape(manufacturer_xml "${MANUFACTURER}")
# wixl takes file names relative to the folder it runs in, and only so.
file(COPY_FILE "${ICON}" "${WORK_DIR}/program.ico")
set(icon_xml "program.ico")
string(MD5 shortcut_digest "shortcut ${PRODUCT_NAME}")
set(wxs "${WORK_DIR}/product.wxs")
file(WRITE "${wxs}" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"*\" Name=\"${product_xml}\" Language=\"1033\" Codepage=\"65001\"
           Version=\"${VERSION}\" Manufacturer=\"${manufacturer_xml}\"
           UpgradeCode=\"${UPGRADE_CODE}\">
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"${product_xml} ${VERSION}\"
             Manufacturer=\"${manufacturer_xml}\"/>
    <Media Id=\"1\" Cabinet=\"program.cab\" EmbedCab=\"yes\"/>
    <Upgrade Id=\"${UPGRADE_CODE}\">
      <UpgradeVersion Minimum=\"0.0.0\" IncludeMinimum=\"yes\" Maximum=\"${next_version}\"
                      IncludeMaximum=\"no\" Property=\"OLDER_FOUND\"/>
      <UpgradeVersion Minimum=\"${VERSION}\" IncludeMinimum=\"no\" OnlyDetect=\"yes\"
                      Property=\"NEWER_FOUND\"/>
    </Upgrade>
    <Condition Message=\"A newer version of ${product_xml} is already installed.\">NOT NEWER_FOUND</Condition>
    <InstallExecuteSequence>
      <RemoveExistingProducts After=\"InstallValidate\"/>
    </InstallExecuteSequence>
    <Icon Id=\"program.ico\" SourceFile=\"${icon_xml}\"/>
    <Property Id=\"ARPPRODUCTICON\" Value=\"program.ico\"/>
    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"ProgramFiles64Folder\">
        <Directory Id=\"INSTALLDIR\" Name=\"${product_xml}\">
${directories}        </Directory>
      </Directory>
      <Directory Id=\"ProgramMenuFolder\">
        <Component Id=\"c${shortcut_digest}\" Guid=\"*\" Win64=\"yes\">
          <Shortcut Id=\"s${shortcut_digest}\" Name=\"${product_xml}\"
                    Target=\"[INSTALLDIR]flash_migration_gui.exe\" WorkingDirectory=\"INSTALLDIR\"
                    Icon=\"program.ico\"/>
          <RegistryValue Root=\"HKLM\" Key=\"Software\\${manufacturer_xml}\\${product_xml}\"
                         Name=\"StartMenuShortcut\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id=\"Complete\" Level=\"1\">
${component_refs}      <ComponentRef Id=\"c${shortcut_digest}\"/>
    </Feature>
  </Product>
</Wix>
")

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(REMOVE "${OUTPUT}.part")
execute_process(COMMAND "${WIXL}" --arch x64 --output "${OUTPUT}.part" product.wxs
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result)
# wixl says 0 also when it could not write the file.
if(NOT result EQUAL 0 OR NOT EXISTS "${OUTPUT}.part")
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "windows_msi.cmake: wixl failed on ${wxs}")
endif()
if(SIGN_COMMAND)
  string(REPLACE "|" ";" sign "${SIGN_COMMAND}")
  string(REPLACE "@FILE@" "${OUTPUT}.part" sign "${sign}")
  execute_process(COMMAND ${sign} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "windows_msi.cmake: signing ${OUTPUT} failed")
  endif()
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
file(SIZE "${OUTPUT}" size)
math(EXPR megabytes "(${size} + 524288) / 1048576")
list(LENGTH files count)
message(STATUS "Made ${OUTPUT}: ${count} files, ${megabytes} MB")
