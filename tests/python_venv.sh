#!/usr/bin/env bash
# Installs the Python package the way the README says, into a fresh virtual
# environment, offline: "python3 -m venv --system-site-packages" (setuptools
# and wheel come from Debian's packages) and "pip install
# --no-build-isolation --no-index" of a copy of python/. Then runs a small
# split through the installed package, from outside the source tree, and
# the package's test suite against the installed copy.
#
# usage: python_venv.sh PYTHON SOURCE_DIR LIBQUIRECUT_DOC
# QUIRECUT_PY_PRELOAD, when set, is preloaded into the interpreter (the
# sanitizer build). Exit 77: skipped (venv or pip missing), unless
# QUIRECUT_REQUIRE_TOOLS=1.
set -euo pipefail
python=$1 src=$2 lib=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  [ "${QUIRECUT_REQUIRE_TOOLS:-}" = 1 ] && fail "required tool missing: $*"
  echo "tool not installed, check skipped: $*"
  exit 77
}
"$python" -c 'import venv, ensurepip' 2>/dev/null || skip "python3-venv"
"$python" -m pip --version >/dev/null 2>&1 || skip "python3-pip"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quirecut-venv-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp -r "$src/python" "$tmp/python"
rm -rf "$tmp/python/build" "$tmp/python/"*.egg-info
"$python" -m venv --system-site-packages "$tmp/venv" || fail "venv"
"$tmp/venv/bin/python" -m pip install --no-build-isolation --no-index --quiet "$tmp/python" >"$tmp/pip.log" 2>&1 \
  || { cat "$tmp/pip.log"; fail "pip install"; }

run() {
  if [ -n "${QUIRECUT_PY_PRELOAD:-}" ]; then
    LD_PRELOAD=$QUIRECUT_PY_PRELOAD ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$@"
  else
    "$@"
  fi
}
mkdir "$tmp/work"
cd "$tmp/work"
out=$(QUIRECUT_DOC_LIBRARY=$lib run "$tmp/venv/bin/python" - "$src/examples/sample.pdf" <<'PY'
import pathlib, sys
import quirecut
assert pathlib.Path(quirecut.__file__).is_relative_to(pathlib.Path(sys.prefix)), quirecut.__file__
assert (pathlib.Path(quirecut.__file__).parent / "py.typed").exists()
with quirecut.open(pathlib.Path(sys.argv[1])) as doc:
    files = doc.split("parts")
    print(doc.page_count, " ".join(p.name for p in files), quirecut.__version__)
PY
) || fail "split through the installed package"
[ "$out" = "2 page_001.pdf page_002.pdf $("$python" -c 'import tomllib,sys; print(tomllib.load(open(sys.argv[1],"rb"))["project"]["version"])' "$src/python/pyproject.toml")" ] \
  || fail "installed package printed '$out'"
cp "$src/python/tests/test_document.py" "$src/python/tests/pdfs.py" "$tmp/work/"
QUIRECUT_TEST_INSTALLED=1 QUIRECUT_DOC_LIBRARY=$lib PYTHONDONTWRITEBYTECODE=1 \
  run "$tmp/venv/bin/python" -m unittest test_document 2>"$tmp/unittest.log" || { cat "$tmp/unittest.log"; fail "suite on the installed package"; }
tail -n 3 "$tmp/unittest.log"

# The install from a clean copy of the sources, as a user makes it: pip
# builds both libraries into the package, and the package runs with no
# variable set (nor a loader path).
mkdir "$tmp/clone"
tar -C "$src" --exclude=./build --exclude=./.git --exclude=./python/build --exclude='*.egg-info' -cf - . | tar -C "$tmp/clone" -xf -
"$python" -m venv --system-site-packages "$tmp/venv2" || fail "venv"
(cd "$tmp/clone" && "$tmp/venv2/bin/pip" install --no-build-isolation --no-index --quiet ./python) >"$tmp/pip2.log" 2>&1 \
  || { cat "$tmp/pip2.log"; fail "pip install of the sources"; }
rm -rf "$tmp/clone"
out=$(cd "$tmp/work" && env -u QUIRECUT_DOC_LIBRARY -u QUIRECUT_LIBRARY -u LD_LIBRARY_PATH -u LD_PRELOAD \
  "$tmp/venv2/bin/python" - "$src/examples/sample.pdf" <<'PY'
import pathlib, sys
import quirecut, quirecut.exports, quirecut._native as native
here = pathlib.Path(quirecut.__file__).parent
assert pathlib.Path(native.library_path()).parent == here, native.library_path()
for name in ("libquirecut_doc.so.1", "libquirecut.so.1"):
    assert (here / name).is_file() and not (here / name).is_symlink(), name
print(quirecut.open(sys.argv[1]).page_count, quirecut.exports.page_count(sys.argv[1]))
PY
) || fail "the package installed from the sources"
[ "$out" = "2 2" ] || fail "the package installed from the sources printed '$out'"
echo "venv install: pip install --no-build-isolation --no-index ./python passed"
