#!/usr/bin/env bash
# The log audit that ends the test run: no secret, password, password hash or token the tests
# use may appear in any log they kept (see tests/support/kept_logs.hpp).
#   tests/log_audit.sh LOG_FOLDER
set -euo pipefail
folder=${1:?usage: log_audit.sh LOG_FOLDER}

# What the tests sign, log in and register with, and the shapes no log line may carry whatever
# the value: an Argon2 hash, a signed token (base64url of '{"'), a request body's password.
secrets=(
  'test-secret-of-a-decent-length'
  'topsecret'
  'hygiene-secret-'
  'hunter2hunter2'
  'other-password'
  'wrong-password'
  'log-audit-password'
  '$argon2'
  'eyJ'
  '"password":'
)

shopt -s nullglob
logs=("$folder"/*.log)
if ((${#logs[@]} == 0)); then
  echo "log audit: no kept logs in $folder (run with the tests that keep them)"
  exit 0
fi

if found=$(grep -F -H -n -f <(printf '%s\n' "${secrets[@]}") -- "${logs[@]}"); then
  echo "log audit: secrets found (${#logs[@]} kept logs read):"
  printf '%s\n' "$found"
  exit 1
fi
echo "log audit: ${#logs[@]} kept logs, no secret in any"
