# The libraries a package leaves to the machine it runs on: the C library family, the C++ runtime,
# the graphics and X libraries, fontconfig, freetype, harfbuzz, glib, zlib and the like. These are
# on every desktop Linux system, and several (the GL drivers, the C library) must come from the
# system to work at all. It is the well-known exclude list of single-file Linux application formats
# (AppImage's), as names; everything else a program loads comes with its package.
set(FLASH_MIGRATION_BASE_SYSTEM_LIBRARIES
  ld-linux ld-linux-x86-64 libanl libasound libBrokenLocale libcidn libcom_err libc libdl libdrm
  libEGL libexpat libfontconfig libfreetype libfribidi libgbm libgcc_s libgdk_pixbuf-2.0
  libgio-2.0 libglapi libGLdispatch libglib-2.0 libGL libGLX libgmp libgobject-2.0 libgpg-error
  libharfbuzz libICE libjack libm libmvec libnss_compat libnss_db libnss_dns libnss_files
  libnss_hesiod libnss_nis libnss_nisplus libOpenGL libp11-kit libpango-1.0 libpangocairo-1.0
  libpangoft2-1.0 libpthread libresolv librt libSM libstdc++ libthai libthread_db libusb-1.0
  libutil libuuid libX11 libxcb libxcb-dri2 libxcb-dri3 libz)

# One regular expression over a library's file name ("libX11.so.6") for the names above.
set(names "")
foreach(name IN LISTS FLASH_MIGRATION_BASE_SYSTEM_LIBRARIES)
  string(REGEX REPLACE "([.+])" "\\\\\\1" escaped "${name}")
  list(APPEND names "${escaped}")
endforeach()
list(JOIN names "|" alternatives)
set(FLASH_MIGRATION_BASE_SYSTEM_REGEX "^(${alternatives})\\.so(\\.[0-9.]+)?$")
unset(names)
unset(alternatives)
