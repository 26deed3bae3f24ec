#!/usr/bin/python3
"""A paragraph longer than the reader puts in one piece (1 MiB) comes out as
one paragraph: one in the structure layer's events, one block in Markdown,
with every word in order.

    continued_paragraph.py QVSDM_CONVERT
"""
import os
import subprocess
import sys
import tempfile

convert = sys.argv[1]
words = ["word%06d" % i for i in range(150000)]  # about 1.4 MiB of text
rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\\pard " + " ".join(words) + "\\par\\pard next\\par}"
failed = False
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "long.rtf")
    with open(path, "w") as f:
        f.write(rtf)

    def run(to):
        return subprocess.run([convert, "--to", to, path, "-o", "-"], check=True,
                              capture_output=True).stdout.decode()

    structure = run("structure")
    paragraphs = [l for l in structure.splitlines() if l.strip().startswith("paragraph ") or l.strip() == "paragraph"]
    if len(paragraphs) != 2:
        print("structure: %d paragraphs, not 2" % len(paragraphs))
        failed = True
    blocks = [b for b in run("markdown").split("\n\n") if b.strip()]
    if len(blocks) != 2 or blocks[0].split() != words or blocks[1].strip() != "next":
        print("markdown: %d blocks, the first %s" % (len(blocks), "whole" if blocks and blocks[0].split() == words else "not the paragraph"))
        failed = True
sys.exit(1 if failed else 0)
