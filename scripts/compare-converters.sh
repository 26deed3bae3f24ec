#!/usr/bin/env bash
# Compares qvsdm-convert with the converters Debian packages (and mammoth,
# for DOCX) on a corpus of RTF or DOCX files: every output rendered in headless Chromium and aligned with
# LibreOffice's rendering of the same file.  Prints the figures and writes
# results.json, report.md and chart.png to the output folder.
#   scripts/compare-converters.sh [CORPUS] [--kind rtf|docx] [--out DIR]
#       [--converters qvsdm,qvsdm-markdown,unrtf,pandoc,abiword,mammoth]
# (qvsdm-markdown: the Markdown writer's output rendered by cmark-gfm)
#       [--jobs N] [--pages N] [--qvsdm PATH] [--timeout SECONDS] [--redo NAMES]
#       [--no-lo-per-file] [--measure-large] [--measure-batch]
# CORPUS defaults to ../shared/corpus beside the repository, --out to
# /tmp/compare, --kind to rtf (docx: the peers are pandoc, AbiWord and
# mammoth; unrtf reads no DOCX).  Outputs of earlier runs in --out are reused, except those of
# the converters named by --redo (default qvsdm).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/install-compare-deps.sh"
exec node "$repo/tools/compare/compare.js" "$@"
