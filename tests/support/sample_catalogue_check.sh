#!/usr/bin/env bash
# Writes the sample catalogue afresh into a scratch folder and compares it with sample/.
#   sample_catalogue_check.sh PYTHON SOURCE_DIR
set -euo pipefail
python=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
PYTHONDONTWRITEBYTECODE=1 "$python" "$source/sample/make_catalogue.py" --out "$scratch"
diff -r "$scratch/site" "$source/sample/site"
cmp "$scratch/categories.txt" "$source/sample/categories.txt"
echo "sample catalogue up to date"
