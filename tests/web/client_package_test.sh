#!/usr/bin/env bash
# The hosted-app developers' client module as they install it: its own tests
# (node's test runner, a stand-in bridge), `npm pack`, the tarball installed
# into a scratch project, and a small consumer checked with `tsc --strict`.
# TypeScript comes from the npm registry.
#   client_package_test.sh VERSION
set -euo pipefail
version=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
client=$(cd "$here/../../web/client" && pwd)
scratch=$(mktemp -d /tmp/qm-client.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

packaged=$(node -p "require('$client/package.json').version")
[[ $packaged == "$version" ]] || fail "web/client/package.json says $packaged, the app is $version"

node --test "$client/test/"

tarball=$(cd "$client" && npm pack --silent --pack-destination "$scratch")
tar -tzf "$scratch/$tarball" | sort >"$scratch/files"
diff <(printf 'package/package.json\npackage/quillmark.d.ts\npackage/quillmark.js\n') "$scratch/files" ||
  fail "the tarball holds other files than the module, its types and package.json"

mkdir "$scratch/consumer"
cd "$scratch/consumer"
npm init -y >/dev/null
npm install --silent --no-audit --no-fund "$scratch/$tarball" typescript@5
cp "$client/test/consumer.ts" .
npx --no-install tsc --strict --noEmit --module nodenext --moduleResolution nodenext \
  --target es2022 --lib es2022,dom consumer.ts
node --input-type=module -e "
  import { Errors, isDesktop } from '@quillmark/desktop-client';
  if (isDesktop() || !Errors.NO_CAPTURE) process.exit(1);"
echo "client_package: ok ($tarball)"
