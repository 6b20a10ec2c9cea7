#!/usr/bin/env bash
# run.sh - builds and runs the SMTP throughput benchmark (see README.md).
# Installs postfix for its smtp-sink and smtp-source when they are missing,
# without letting the package start or configure a system mail server.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x /usr/sbin/smtp-sink ] || [ ! -x /usr/sbin/smtp-source ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # "No configuration": the package leaves main.cf alone and starts nothing.
  echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
  # Keep package scripts from starting services while installing.
  guard=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    guard=yes
  fi
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends postfix >/dev/null || true
  [ -n "$guard" ] && $sudo rm -f /usr/sbin/policy-rc.d
  # Should a mail server be running anyway, stop it and keep it from starting.
  if $sudo postfix status >/dev/null 2>&1; then
    $sudo postfix stop || true
  fi
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now postfix >/dev/null 2>&1 || true
  fi
fi

[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target smtp_bench -- -j4 >/dev/null
build/bench/smtp_bench "$@"
