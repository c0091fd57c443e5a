#!/usr/bin/env bash
# sign.sh IN OUT CERT KEY [PASSWORD_FILE]
# Authenticode-signs the executable IN into OUT with the maker's certificate (PEM or DER) and
# private key, and checks the signature of the result. No time stamp is added: signing needs no
# network, and the same inputs give the same signed file.
set -euo pipefail
in=${1:?executable} out=${2:?signed executable} cert=${3:?certificate} key=${4:?private key}
pass=()
if [ -n "${5:-}" ]; then pass=(-readpass "$5"); fi

rm -f "$out"
osslsigncode sign -certs "$cert" -key "$key" "${pass[@]}" \
  -n "Kiv v1.1 Update" -h sha256 -in "$in" -out "$out" >/dev/null
# The certificate itself is the trust anchor here: a maker's own CA chain verifies the same way.
osslsigncode verify -CAfile "$cert" -in "$out" >/dev/null
