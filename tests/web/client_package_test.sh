#!/usr/bin/env bash
# The hosted-app developers' client module as they install it: its own tests
# (node's test runner, a stand-in bridge), its package metadata, `npm pack`,
# the tarball installed into a scratch project, and a small consumer checked
# with `tsc --strict` (the pinned TypeScript of scripts/lib/common.sh).
#   client_package_test.sh VERSION HOSTED_ORIGIN CONTACT
set -euo pipefail
version=$1
origin=$2
contact=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib/common.sh"
client="$QM_ROOT/web/client"
scratch=$(mktemp -d /tmp/qm-client.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What a registry and its readers see. The package is the maker's, not for
# redistribution: private (npm refuses to publish it), with that licence.
field() { node -p "const p = require('$client/package.json'); JSON.stringify($1)"; }
[[ $(field p.version) == "\"$version\"" ]] || fail "web/client/package.json says $(field p.version), the app is $version"
[[ $(field p.private) == true && $(field p.license) == '"UNLICENSED"' ]] || fail "private and UNLICENSED"
[[ $(field p.homepage) == "\"$origin\"" ]] || fail "homepage $(field p.homepage), the app's origin is $origin"
[[ $(field p.bugs.email) == "\"$contact\"" ]] || fail "bugs address $(field p.bugs.email), the maker's is $contact"
[[ $(field p.author) == *"<$contact>\"" ]] || fail "author $(field p.author)"
[[ $(field p.repository.directory) == '"web/client"' ]] || fail "repository.directory"
[[ $(field p.repository.url) == '"git+https://'* ]] || fail "repository.url"
[[ $(field p.engines.node) == '">=18"' ]] || fail "engines.node"

node --test "$client/test/"

# The tarball: the module, its types, its README and package.json, nothing else.
wanted=$'package/README.md\npackage/package.json\npackage/quillmark.d.ts\npackage/quillmark.js'
dry_run=$(cd "$client" && npm pack --dry-run --json | node -p \
  "JSON.parse(require('fs').readFileSync(0, 'utf8'))[0].files.map((f) => 'package/' + f.path).sort().join('\n')")
[[ $dry_run == "$wanted" ]] || fail "npm pack --dry-run lists: $dry_run"
tarball=$(cd "$client" && npm pack --silent --pack-destination "$scratch")
[[ $(tar -tzf "$scratch/$tarball" | sort) == "$wanted" ]] || fail "the tarball holds other files"

# Every export carries a doc comment in the types.
awk '/^export (declare )?(function|const|type|interface)/ && prev !~ /\*\/$/ && prev !~ /^export declare function/ {
       print "no doc comment: " $0; bad = 1 }
     { prev = $0 } END { exit bad }' "$client/quillmark.d.ts" >&2 || fail "an export without a doc comment"

qm_install_npm_tools >/dev/null
mkdir "$scratch/consumer"
cd "$scratch/consumer"
npm init -y >/dev/null
npm install --silent --no-audit --no-fund --offline "$scratch/$tarball"
cp "$client/test/consumer.ts" .
# consumer.ts holds @ts-expect-error lines: a misspelt name that compiled
# would fail the check as an unused expectation.
"$(qm_npm_tool tsc)" --strict --noEmit --module nodenext --moduleResolution nodenext \
  --target es2022 --lib es2022,dom consumer.ts
node --input-type=module -e "
  import { Errors, isDesktop } from '@quillmark/desktop-client';
  if (isDesktop() || !Errors.NO_CAPTURE) process.exit(1);"
echo "client_package: ok ($tarball)"
