#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and only those that are missing.
# Safe to run again: when everything is present it returns at once without touching apt.
set -euo pipefail

packages=(
  # compiler and build tools
  g++ clang cmake ninja-build ccache pkg-config lld make
  # libraries the back end links
  libssl-dev libcurl4-openssl-dev zlib1g-dev libzstd-dev libyaml-dev rapidjson-dev
  libicu-dev libxxhash-dev libwebm-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libmsgpack-cxx-dev
  # command-line tools the tests drive
  curl openssl nghttp2-client python3 ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
