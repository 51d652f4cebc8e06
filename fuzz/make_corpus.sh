#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets into a directory:
#   <out>/document  generated documents, examples/sample.pdf, and rewrites of
#                   some of them by qpdf (object streams, QDF, linearized)
#                   and Ghostscript's pdfwrite, as real producers make them
#   <out>/product   the same documents, for the product writer's target
#   <out>/inflate   zlib streams at several levels and strategies
#   <out>/lex       PDF text fragments and document beginnings
#   <out>/content   page content, plain and through filters
#   <out>/analysis  image dictionaries and data (fuzz/make_analysis_seeds.py)
#   <out>/product   the documents, and some encrypted by qpdf with each
#                   revision and method, followed by a "%PW <password>"
#                   line naming the password to open them with
# The seeds are committed in fuzz/corpus, so that every fuzz run starts from
# the same bytes (Ghostscript's output and qpdf's encryption differ from run
# to run); this script makes them again when the builders or the producers
# change: fuzz/make_corpus.sh build/fuzz fuzz/corpus, then commit.
#
# Usage: fuzz/make_corpus.sh [build dir] [out dir]
#        (defaults: build/fuzz and fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
out=${2:-fuzz/corpus}

rm -rf "$out"
"$build/fuzz/make_seeds" "$out"
cp examples/sample.pdf "$out/document/sample.pdf"

doc=$out/document
have() { command -v "$1" >/dev/null 2>&1; }
# qpdf exits with 3 when it only warns; its output is still a seed.
qpdf_to() {
  local rc=0
  qpdf "$@" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ]
}
for base in simple3 inherited incremental objstm sample; do
  in=$doc/$base.pdf
  if have qpdf; then
    qpdf_to --object-streams=generate "$in" "$doc/$base.qpdf-objstm.pdf" || echo "qpdf objstm failed on $base"
    qpdf_to --qdf "$in" "$doc/$base.qpdf-qdf.pdf" || echo "qpdf qdf failed on $base"
    qpdf_to --linearize "$in" "$doc/$base.qpdf-lin.pdf" || echo "qpdf linearize failed on $base"
  else
    echo "qpdf not installed: no qpdf rewrites in the corpus"
  fi
  if have gs; then
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$doc/$base.gs.pdf" "$in" >/dev/null 2>&1 \
      || echo "gs failed on $base"
  else
    echo "gs not installed: no Ghostscript rewrites in the corpus"
  fi
done
# The product writer's target starts from the same documents.
cp -r "$doc" "$out/product"
# Producer output also seeds the lexical target.
for f in "$doc"/*.qpdf-*.pdf "$doc"/*.gs.pdf; do
  [ -e "$f" ] && head -c 2048 "$f" > "$out/lex/$(basename "$f" .pdf)"
done
# Product seeds: the documents as they are, and encrypted ones (empty user
# password, a user password, the owner password; with object streams too).
prod=$out/product
mkdir -p "$prod"
cp "$doc"/*.pdf "$prod/"
if have qpdf; then
  methods=("40" "128 --use-aes=n" "128 --use-aes=n --force-V4" "128 --use-aes=y" "128 --use-aes=y --cleartext-metadata"
           "256" "256 --force-R5")
  for base in simple3 objstm sample; do
    in=$doc/$base.pdf
    for i in "${!methods[@]}"; do
      for pw in "||owner" "user|user|owner" "owner|user|owner"; do
        IFS='|' read -r given user owner <<<"$pw"
        for os in preserve generate; do
          f=$prod/$base.enc$i.${given:-empty}.$os.pdf
          if qpdf_to --allow-weak-crypto --object-streams=$os --encrypt "$user" "$owner" ${methods[$i]} -- "$in" "$f"; then
            printf '%%PW %s\n' "$given" >> "$f"
          else
            echo "qpdf --encrypt failed on $base (${methods[$i]})"; rm -f "$f"
          fi
        done
      done
    done
  done
else
  echo "qpdf not installed: no encrypted seeds in the product corpus"
fi
# Page analysis: image dictionaries and data, with scans by Ghostscript.
if have gs; then
  python3 fuzz/make_analysis_seeds.py "$out/analysis"
else
  echo "gs not installed: no analysis seeds"
fi
echo "corpus: $(ls "$doc" | wc -l) documents, $(ls "$out/inflate" | wc -l) zlib streams, $(ls "$out/lex" | wc -l) text seeds, $(ls "$prod" | wc -l) product seeds in $out"
