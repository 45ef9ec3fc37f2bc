#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (the VST 3 SDK comes from
# juce-modules-source-data, a real host's plug-in scanner from ardour, independent sound file
# writers and readers for the tests from sox and ffmpeg, numpy as the FFT's oracle) and makes sure
# the de_DE.UTF-8 locale (decimal comma) used by the tests exists; zenity, Xvfb and xdotool drive
# the real file chooser in one check, and openbox (with x11-utils to read window places) is the window manager of the Ardour keys check; Xlib's headers build the editor's X11 windows, checked under Xvfb with the pointer moved through XTest and its presses heard through XInput 2; FreeType and the DejaVu faces draw the fonts at build time,
# and libpng writes the graphics generator's contact sheet; lld links faster than the default linker. Does nothing when all of it is already there, so it
# also runs without root on a machine that is set up.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev
  zlib1g-dev locales pkg-config git ca-certificates
  juce-modules-source-data ardour sox ffmpeg python3-numpy
  zenity xvfb xdotool openbox x11-utils libx11-dev libxext-dev libxtst-dev libxi-dev
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra libpng-dev
)

is_installed() {
  dpkg -s "$1" 2>/dev/null | grep '^Status: install ok installed$' >/dev/null
}

need_root() {
  if [[ $EUID -ne 0 ]]; then
    echo "install-deps: $1; run as root (sudo scripts/setup.sh)" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  need_root "missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${packages[@]}"
fi

# `locale -a` lists it as de_DE.utf8.
if ! locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; then
  need_root "the locale de_DE.UTF-8 is missing"
  # Keep it across later locale-gen runs as well.
  if [[ -f /etc/locale.gen ]]; then
    sed -i 's/^#[[:space:]]*\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  fi
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
