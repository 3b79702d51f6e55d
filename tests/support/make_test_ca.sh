#!/bin/sh
# make_test_ca.sh DIR: a private CA for the TLS tests and benchmarks, made
# afresh with the openssl command (P-256 keys, valid from an hour ago for two
# days), and the server certificates they need, in DIR:
#   ca.pem                 the CA the clients trust
#   good.pem/.key/.p12     push.test, localhost and 127.0.0.1, signed by the CA
#   wrongname.pem/.key     only other.test, signed by the CA
#   expired.pem/.key       as good, expired a year ago
#   unknown.pem/.key       as good, signed by another CA
# good.p12 holds good's key and chain for Java servers (password "test").
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
root() {  # root NAME SUBJECT
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 2 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
root ca "push test CA"
root other-ca "another test CA"
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[local]
subjectAltName = DNS:push.test,DNS:localhost,IP:127.0.0.1
extendedKeyUsage = serverAuth
[other]
subjectAltName = DNS:other.test
extendedKeyUsage = serverAuth
CNF
: > index.txt
echo 01 > serial
leaf() {  # leaf NAME CA EXTENSIONS START END
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  openssl ca -batch -notext -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -extensions "$3" \
    -startdate "$4" -enddate "$5" -in "$1.csr" -out "$1.pem" 2>/dev/null
}
now=$(date -u +%s)
stamp() { date -u -d "@$1" +%Y%m%d%H%M%SZ; }
from=$(stamp $((now - 3600)))
until=$(stamp $((now + 2 * 86400)))
leaf good ca local "$from" "$until"
leaf wrongname ca other "$from" "$until"
leaf expired ca local "$(stamp $((now - 400 * 86400)))" "$(stamp $((now - 365 * 86400)))"
leaf unknown other-ca local "$from" "$until"
openssl pkcs12 -export -inkey good.key -in good.pem -certfile ca.pem -passout pass:test -out good.p12
