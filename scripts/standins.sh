# Shared by the scripts that run our programs without a controller (try.sh, screenshot.sh and the
# benchmarks): a work folder laid out for the test stand-ins, and the environment that makes a
# program use them. Source it; it only defines functions.

# standin_folder WORK APP TOOL PORTS
#   Puts the four images as dummy files into APP (made if missing), links WORK/bin/esptool to the
#   stand-in TOOL, and writes the port fixture WORK/ports from PORTS, one "device\tdescription\n"
#   per port (backslash escapes as printf's %b reads them).
standin_folder() {
  local work="$1" app="$2" tool="$3" ports="$4" image
  mkdir -p "$app" "$work/bin"
  for image in bootloader partitions boot_app0 firmware; do
    head -c 4096 /dev/zero >"$app/$image.bin"
  done
  ln -s "$tool" "$work/bin/esptool"
  printf '%b' "$ports" >"$work/ports"
}

# standin_env WORK LIBRARY
#   Sets the array STANDIN_ENV to the variable assignments (for env or export) that put WORK/bin
#   first on PATH and preload the stand-in serial-port LIBRARY with WORK/ports as its fixture.
standin_env() {
  STANDIN_ENV=(
    "PATH=$1/bin:$PATH"
    "LD_PRELOAD=$2"
    "SERIALPORT_STANDIN_PORTS=$1/ports"
  )
}
