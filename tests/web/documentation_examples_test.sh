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
documents=("$QM_ROOT/README.md" "$QM_ROOT/web/client/README.md" "$QM_ROOT"/docs/*.md)

# Every path of the source tree the documents name exists (up to the first
# placeholder, as in src/platform/<kind>/), and every link between them
# leads to a file.
python3 - "$QM_ROOT" "${documents[@]}" <<'PY' || fail "a document names something that is not there"
import pathlib, re, sys
root = pathlib.Path(sys.argv[1])
top = ("scripts/", "web/", "docs/", "src/", "tests/", "cmake/", "bench/", "fuzz/", "icons/")
missing = []
for document in map(pathlib.Path, sys.argv[2:]):
    text = document.read_text()
    for token in re.findall(r"`([^`\n]+)`", text):
        path = token.split()[0]
        if not path.startswith(top):
            continue
        path = re.split(r"[<*…{]", path)[0]
        if not (root / path).exists() and not (root / path.rstrip(".,:;)")).exists():
            missing.append(f"{document.name}: {token}")
    for link in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
        if not (document.parent / link).exists():
            missing.append(f"{document.name}: link {link}")
for line in missing:
    print(line, file=sys.stderr)
sys.exit(1 if missing else 0)
PY

qm_install_npm_tools >/dev/null
mkdir -p "$scratch/node_modules/@quillmark"
ln -s "$QM_ROOT/web/client" "$scratch/node_modules/@quillmark/desktop-client"
echo '{"type": "module"}' >"$scratch/package.json"  # as a hosted page's code is: ES modules

# One file per block, named after where it came from; a block without an
# import or export is made a module, so the blocks cannot see each other.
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
