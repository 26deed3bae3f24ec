#!/usr/bin/env python3
"""Counts the RTF control words and control symbols a folder of documents uses.

Usage: rtf-control-words.py [CORPUS_DIR] [--per-file] [--min-files N]

Scans every *.rtf and *.rtf.gz under CORPUS_DIR (default: ../shared/corpus
relative to the repository) and prints, for each control word (without its
parameter), the number of files using it, its occurrences in all, and how often
it opened a group ("{\\word") or an ignorable destination ("{\\*\\word").
With --per-file it first prints each file's counts.  \\bin data is skipped.
"""

import argparse
import collections
import gzip
import os
import re
import sys

TOKEN = re.compile(rb"\\([a-zA-Z]{1,32})(-?[0-9]{1,10})? ?|\\(.)|([{}])", re.DOTALL)


def scan(data):
    """Returns (counts, group_starts, starred) Counters for one document."""
    counts = collections.Counter()
    group_starts = collections.Counter()
    starred = collections.Counter()
    position = 0
    after_brace = False  # the previous token was "{"
    after_star = False   # the previous tokens were "{\*"
    length = len(data)
    while position < length:
        match = TOKEN.search(data, position)
        if not match:
            break
        position = match.end()
        word, parameter, symbol, brace = match.groups()
        if brace is not None:
            after_brace = brace == b"{"
            after_star = False
            continue
        if symbol is not None:
            name = "\\" + symbol.decode("latin-1")
            if symbol in (b"\r", b"\n"):
                name = "\\<newline>"
            counts[name] += 1
            after_star = after_brace and symbol == b"*"
            after_brace = False
            continue
        name = word.decode("ascii")
        counts[name] += 1
        if after_star:
            starred[name] += 1
        elif after_brace:
            group_starts[name] += 1
        after_brace = after_star = False
        if name == "bin" and parameter:
            position += max(0, int(parameter))
    return counts, group_starts, starred


def documents(folder):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            lower = name.lower()
            if lower.endswith(".rtf") or lower.endswith(".rtf.gz"):
                yield os.path.join(root, name)


def read(path):
    if path.lower().endswith(".gz"):
        with gzip.open(path, "rb") as stream:
            return stream.read()
    with open(path, "rb") as stream:
        return stream.read()


def main():
    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?",
                        default=os.path.join(repository, "..", "shared", "corpus"))
    parser.add_argument("--per-file", action="store_true", help="print each file's counts")
    parser.add_argument("--min-files", type=int, default=1,
                        help="list only words used by at least this many files")
    arguments = parser.parse_args()

    if not os.path.isdir(arguments.corpus):
        print(f"rtf-control-words: no folder {arguments.corpus}", file=sys.stderr)
        return 2

    totals = collections.Counter()
    files_using = collections.Counter()
    group_starts = collections.Counter()
    starred = collections.Counter()
    scanned = 0
    for path in documents(arguments.corpus):
        try:
            data = read(path)
        except OSError as error:
            print(f"rtf-control-words: {path}: {error}", file=sys.stderr)
            continue
        counts, starts, stars = scan(data)
        scanned += 1
        totals.update(counts)
        files_using.update(counts.keys())
        group_starts.update(starts)
        starred.update(stars)
        if arguments.per_file:
            print(f"# {os.path.relpath(path, arguments.corpus)}: {len(counts)} words")
            for name, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
                print(f"  {name}\t{count}")

    print(f"# {scanned} files, {len(totals)} distinct control words and symbols")
    print("word\tfiles\ttotal\tgroup-start\tstarred")
    for name in sorted(totals, key=lambda n: (-files_using[n], -totals[n], n)):
        if files_using[name] < arguments.min_files:
            continue
        print(f"{name}\t{files_using[name]}\t{totals[name]}\t{group_starts[name]}\t{starred[name]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
