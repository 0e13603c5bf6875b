#!/usr/bin/env bash
# Every TypeScript example of the README, the client module's README and
# docs/ (each ```ts block) compiles with `tsc --strict` against the client
# module's types, as a hosted-app developer would paste it: it must import
# what it calls and call it as the types say.
#   documentation_examples_test.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib/common.sh"
scratch=$(mktemp -d /tmp/qm-doc-examples.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

qm_install_npm_tools >/dev/null
mkdir -p "$scratch/node_modules/@quillmark"
ln -s "$QM_ROOT/web/client" "$scratch/node_modules/@quillmark/desktop-client"

# One file per block, named after where it came from; a block without an
# import or export is made a module, so the blocks cannot see each other.
documents=("$QM_ROOT/README.md" "$QM_ROOT/web/client/README.md" "$QM_ROOT"/docs/*.md)
for document in "${documents[@]}"; do
  [[ -f $document ]] || fail "missing $document"
  awk -v out="$scratch/$(basename "$(dirname "$document")")-$(basename "$document" .md)" '
    /^```ts$/ { n++; file = out "-" n ".ts"; inside = 1; module = 0; next }
    /^```/ && inside { if (!module) print "export {};" > file; close(file); inside = 0; next }
    inside { print > file; if ($0 ~ /^(import|export) /) module = 1 }' "$document"
done
examples=("$scratch"/*.ts)
[[ -e ${examples[0]} ]] || fail "no TypeScript examples found"
# The README's own example must be among them: it is the one newcomers copy.
compgen -G "$scratch/$(basename "$QM_ROOT")-README-*.ts" >/dev/null || fail "README.md has no ts example"

cd "$scratch"
if ! "$(qm_npm_tool tsc)" --strict --noEmit --module nodenext --moduleResolution nodenext \
  --target es2022 --lib es2022,dom "${examples[@]}"; then
  for example in "${examples[@]}"; do echo "== $(basename "$example")"; cat -n "$example"; done >&2
  fail "an example does not compile"
fi
echo "documentation_examples: ok (${#examples[@]} examples)"
