#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and quiet
# when everything is present already. Needs root (or sudo) only when something
# is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  zlib1g-dev libssl-dev libicu-dev libpcre2-dev libsqlite3-dev libmagic-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libhowardhinnant-date-dev
  python3 sharutils python3-lxml python3-dnslib bind9-dnsutils python3-zeep python3-suds python3-elementpath libxml2-utils curl mingw-w64-common
  xsltproc libxslt1-dev libxml2-dev libspdlog-dev libcurl4-openssl-dev nginx-light
  wrk libpugixml-dev libexpat1-dev python3-croniter python3-cryptography python3-cryptography-vectors rapidjson-dev nlohmann-json3-dev libsystemd-dev libkrb5-dev tinyproxy python3-impacket krb5-kdc krb5-admin-server python3-gssapi
  dbus-daemon python3-dbus python3-gi libytnef0-dev python3-requests tzdata wakeonlan socat python3-botocore iproute2 python3-jwt python3-jwcrypto openssl
  libzip-dev strace python3-swagger-spec-validator nodejs
  chromium-headless-shell chromium-driver python3-selenium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: run as root, then run this command again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
