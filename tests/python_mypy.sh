#!/usr/bin/env bash
# Type-checks the Python package and the README's Python examples with
# Debian's mypy in strict mode: `mypy --strict -p quirecut` in python/, then
# every ```python block of README.md and python/README.md, each as a module of
# its own, against the package in the source tree. Last, a misspelt keyword
# option must be a type error (the options are explicit keyword parameters,
# never an **Any pass-through).
#
# usage: python_mypy.sh PYTHON SOURCE_DIR
# Exit 77: skipped (mypy missing), unless QUIRECUT_REQUIRE_TOOLS=1.
set -euo pipefail
python=$1 src=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  [ "${QUIRECUT_REQUIRE_TOOLS:-}" = 1 ] && fail "required tool missing: $*"
  echo "tool not installed, check skipped: $*"
  exit 77
}
"$python" -m mypy --version >/dev/null 2>&1 || skip "python3-mypy"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quirecut-mypy-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mypy() { "$python" -m mypy --strict --cache-dir "$tmp/cache" --no-error-summary "$@"; }

(cd "$src/python" && mypy -p quirecut) || fail "mypy --strict -p quirecut"
echo "package: clean"

# Each example block becomes examples/readme_N.py (N counts blocks across
# both files), so that names reused by two examples do not collide.
mkdir "$tmp/examples"
count=0
for md in "$src/README.md" "$src/python/README.md"; do
  count=$(awk -v dir="$tmp/examples" -v n="$count" '
    /^```python[ \t]*$/ { n++; out = sprintf("%s/readme_%d.py", dir, n); printf "" > out; inside = 1; next }
    /^```/ { inside = 0; next }
    inside { print > out }
    END { print n }' "$md")
done
[ "$count" -gt 0 ] || fail "no python blocks found in the READMEs"
# dask and distributed carry no annotations: calls into them are allowed
# here (quirecut's own functions are all typed, as the package check shows).
(cd "$tmp/examples" && MYPYPATH="$src/python" mypy --allow-untyped-calls ./*.py) \
  || fail "mypy --strict on the README examples"
echo "README examples: $count blocks clean"

# The negative check: each line is a call with one misspelt option.
cat >"$tmp/misspelt.py" <<'PY'
import quirecut
import quirecut.dask

doc = quirecut.open("in.pdf")
doc.extract([1], "o.pdf", fulll=True)
doc.remove([1], objectstreams="generate")
doc.split("out", evry=2)
doc.extract([1], object_streams="generated")
quirecut.batch(["in.pdf"], "split", ful=True)
quirecut.dask.batch(["in.pdf"], "split", everyy=2)
PY
if (cd "$tmp" && MYPYPATH="$src/python" mypy misspelt.py) >"$tmp/misspelt.log" 2>&1; then
  fail "misspelt options pass the type check"
fi
for line in 5 6 7 8 9 10; do
  grep -q "^misspelt.py:$line: error:" "$tmp/misspelt.log" \
    || { cat "$tmp/misspelt.log"; fail "the misspelt option of line $line passes the type check"; }
done
echo "misspelt options: 6 of 6 refused"
