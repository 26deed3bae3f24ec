#!/usr/bin/python3
"""Writes RTF documents that stress the writers' bounds, for measuring time
and peak memory (qvsdm-convert --stats): one shape at a size.

    large-documents.py SHAPE N OUT.rtf

Shapes (N is the size):
  text        N paragraphs of 1 KB text, no structure (the yardstick)
  table       the same paragraphs, 4 to a row, in one table
  grid        N short rows of two cells whose boundaries move every row, so
              the table's column grid grows with the rows
  one-cell    the paragraphs all in one table cell
  vmerge      N rows, the first cell merged down over all of them
  picture-row one row whose cell holds N pictures of 64 KB
  notes       N notes of 1 KB each
  style-chain a chain of N paragraph styles, each based on the one before,
              the root bold and coloured, and a paragraph in the deepest one
"""
import sys

HEAD = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}{\\colortbl;\\red200\\green0\\blue0;}\n"
LINE = ("lorem ipsum dolor sit amet " * 40)[:1000]


def write(out, shape, n):
    w = out.write
    if shape == "style-chain":
        w(HEAD.rstrip("\n"))
        w("{\\stylesheet{\\s0 Normal;}")
        for i in range(1, n + 1):
            own = "\\b\\cf1 " if i == 1 else ("\\fs%d " % (20 + i % 7 * 2) if i % 5 == 0 else "")
            w("{\\s%d %s\\sbasedon%d Level %d;}" % (i, own, i - 1, i))
        w("}\n\\pard\\s%d deepest paragraph\\par\n}" % n)
        return
    w(HEAD)
    if shape == "text":
        for i in range(n):
            w("\\pard %d %s\\par\n" % (i, LINE))
    elif shape == "table":
        for r in range(0, n, 4):
            w("\\trowd\\cellx2000\\cellx4000\\cellx6000\\cellx8000\n")
            for c in range(4):
                w("\\pard\\intbl %d %s\\cell\n" % (r + c, LINE))
            w("\\row\n")
    elif shape == "grid":
        for r in range(n):
            w("\\trowd\\cellx%d\\cellx%d\\pard\\intbl a%d\\cell b\\cell\\row\n"
              % (1000 + r % 30000, 2000 + r % 30000, r))
    elif shape == "one-cell":
        w("\\trowd\\cellx8000\n")
        for i in range(n):
            w("\\pard\\intbl %d %s\\par\n" % (i, LINE))
        w("\\cell\\row\n")
    elif shape == "vmerge":
        for r in range(n):
            w("\\trowd%s\\cellx2000\\cellx6000\\pard\\intbl %s\\cell row %d\\cell\\row\n"
              % ("\\clvmgf" if r == 0 else "\\clvmrg", "first" if r == 0 else "", r))
    elif shape == "picture-row":
        png = "89504e470d0a1a0a" + "00" * (64 * 1024 - 8)
        w("\\trowd\\cellx8000\\pard\\intbl ")
        for i in range(n):
            w("{\\pict\\pngblip\\picw10\\pich10\\picwgoal200\\pichgoal200 %s}\n" % png)
        w("\\cell\\row\n")
    elif shape == "notes":
        for i in range(n):
            w("\\pard t%d{\\super\\chftn}{\\footnote\\pard {\\super\\chftn} %s}\\par\n" % (i, LINE))
    else:
        sys.exit("unknown shape " + shape)
    w("\\pard end\\par\n}\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[3], "w") as out:
        write(out, sys.argv[1], int(sys.argv[2]))
