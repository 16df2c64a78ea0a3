#!/usr/bin/env bash
# Installs the Debian packages Brightfold needs to build, run and test.
# Idempotent: runs apt-get update and install only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev libqt5websockets5-dev
  libqt5svg5-dev qt5-image-formats-plugins
  libboost-log-dev libboost-thread-dev libboost-date-time-dev
  libtiff-dev libglm-dev libepoxy-dev libgl1-mesa-dri libegl1 libegl-mesa0
  xvfb xauth ffmpeg
  glslang-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-websockets python3-numpy python3-tifffile python3-pil python3-pytest
  nodejs chromium chromium-driver python3-selenium openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
