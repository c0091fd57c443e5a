#!/usr/bin/env bash
# sign_with_throwaway_cert.sh UPDATER OUT_FOLDER
# Makes a throwaway code-signing certificate, signs the updater with it through the release
# tooling, and checks that the signature verifies and that a changed byte breaks it.
set -euo pipefail
updater=${1:?updater} out=${2:?folder}
here=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kiv updater test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$out/key.pem" -out "$out/cert.pem" 2>/dev/null
"$here/tools/sign.sh" "$updater" "$out/updater.exe" "$out/cert.pem" "$out/key.pem"

osslsigncode verify -CAfile "$out/cert.pem" -in "$out/updater.exe" | grep -q "Signature verification: ok"
# A signature that cannot fail proves nothing: a single flipped byte must break it.
cp "$out/updater.exe" "$out/tampered.exe"
printf '\x00' | dd of="$out/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
if osslsigncode verify -CAfile "$out/cert.pem" -in "$out/tampered.exe" >/dev/null 2>&1; then
  echo "a tampered executable still verifies" >&2
  exit 1
fi
rm -f "$out/tampered.exe"
echo "signed and verified: $out/updater.exe"
