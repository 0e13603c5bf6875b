#!/usr/bin/env bash
# make_test_certs.sh DIR: a test CA and the certificates the updater's network
# tests serve, made fresh each run (nothing secret is kept in the repository).
#   ca.pem                     the test CA the tests trust
#   good.pem / good.key        updates.quillmark.test, signed by the CA
#   wronghost.pem / .key       other.quillmark.test, signed by the CA
#   untrusted.pem / .key       updates.quillmark.test, self-signed
#   local.pem / .key           localhost, signed by the CA (for WinHTTP under
#                              Wine, which cannot be told to resolve a name)
#   local-untrusted.pem / .key localhost, self-signed
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1; }

quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Quillmark test CA" -keyout ca.key -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign

leaf() {  # leaf NAME HOST [self]
  local name=$1 host=$2
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" >"$name.ext"
  quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=$host" -keyout "$name.key" -out "$name.csr"
  if [[ ${3:-} == self ]]; then
    quiet openssl x509 -req -in "$name.csr" -signkey "$name.key" -days 2 -extfile "$name.ext" -out "$name.pem"
  else
    quiet openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile "$name.ext" -out "$name.pem"
  fi
}
leaf good updates.quillmark.test
leaf wronghost other.quillmark.test
leaf untrusted updates.quillmark.test self
leaf local localhost
leaf local-untrusted localhost self
