#!/bin/sh
# Installs what the build needs (or says what to install), then runs one workflow:
#   ./setup.sh demo       build and run the program on the bundled demo
#   ./setup.sh test       build and run the whole test suite
#   ./setup.sh sanitize   build and run the tests under AddressSanitizer and UBSan
#   ./setup.sh fuzz       build the fuzz targets with clang and run each for a bounded time
set -eu
cd "$(dirname "$0")"

packages="cmake make g++ gfortran pkgconf libopenblas-serial-dev libopenblas0-serial libgtest-dev libbenchmark-dev libcli11-dev python3-dev pybind11-dev python3-numpy python3-ase python3-pytest python3-scipy python3-matplotlib libopenmpi-dev openmpi-bin python3-mpi4py"
if [ "${1:-demo}" = fuzz ]; then packages="$packages clang libclang-rt-14-dev"; fi
missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  else
    echo "so2w needs these Debian packages; install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
fi

case "${1:-demo}" in
  demo|test|sanitize|fuzz) exec cmake --workflow --preset "${1:-demo}" ;;
  *) echo "usage: ./setup.sh [demo|test|sanitize|fuzz]" >&2; exit 2 ;;
esac
