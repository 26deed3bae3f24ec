#!/usr/bin/env python3
"""How much of a page's text the Markdown writer keeps.

markdown-agreement.py [--convert TOOL] [--cmark CMARK] CORPUS: converts every
RTF document under CORPUS with qvsdm-convert to HTML and to Markdown, renders
the Markdown with cmark-gfm (tables, strike-through, footnotes), and compares
the visible text of the two pages word by word.  Prints, per file, the words
both share (in order) over the longer side's count, then the figure over all
files, and the files that agree least.

Left out on both sides: list numbers and bullets (Markdown shows them as
structure), note marks and back links, and on the HTML page its headers and
footers (Markdown has no page furniture).  Soft hyphens are dropped, and
case is not compared.
"""
import argparse
import difflib
import html.parser
import pathlib
import re
import subprocess
import sys

BLOCKS = {"p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "td", "th", "br",
          "blockquote", "pre", "table", "section", "div", "ol", "ul", "hr"}
# A word that may be a list number or bullet: left out on both sides.
MARKER = re.compile(r"^(?:[0-9]{1,9}[.)]|[a-zA-Z][.)]|o|[^\w\s])$")


class PageText(html.parser.HTMLParser):
    """The text a reader sees, blocks on lines of their own."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.skip = 0

    def skipped(self, tag, attrs):
        a = dict(attrs)
        classes = a.get("class") or ""
        return (tag in ("head", "style", "script", "title")
                or (tag == "div" and a.get("title") in ("header", "footer"))
                or (tag == "sup" and "footnote-ref" in classes)
                or (tag == "a" and ("footnote-backref" in classes or "noteback" in classes
                                    or "noteref" in classes)))

    def handle_starttag(self, tag, attrs):
        if self.skip:
            if tag not in ("br", "img", "hr", "meta", "link", "input"):
                self.skip += 1
            return
        if self.skipped(tag, attrs):
            self.skip = 1
        elif tag in BLOCKS:
            self.out.append("\n")

    def handle_endtag(self, tag):
        if self.skip:
            self.skip -= 1
            return
        if tag in BLOCKS:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)


def words_of(page):
    parser = PageText()
    parser.feed(page)
    parser.close()
    text = "".join(parser.out).replace("\u00ad", "")
    # Case is left out: the page shows capitals by its style sheet, Markdown
    # in its text.
    return [w.casefold() for w in text.split() if not MARKER.match(w)]


def run(command, data=None):
    result = subprocess.run(command, input=data, capture_output=True)
    if result.returncode not in (0, 1):
        raise RuntimeError(result.stderr.decode("utf-8", "replace").strip())
    return result.stdout


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("corpus")
    arguments.add_argument("--convert", default="build/tools/convert/qvsdm-convert")
    arguments.add_argument("--cmark", default="cmark-gfm")
    arguments.add_argument("--worst", type=int, default=10)
    options = arguments.parse_args()

    documents = sorted(p for p in pathlib.Path(options.corpus).rglob("*")
                       if p.suffix.lower() == ".rtf" and p.is_file())
    if not documents:
        print(f"no RTF documents under {options.corpus}", file=sys.stderr)
        return 2
    rows = []
    total_same = total_size = 0
    for path in documents:
        try:
            page = run([options.convert, "--to", "html", str(path)]).decode("utf-8", "replace")
            markdown = run([options.convert, "--to", "markdown", str(path)])
            rendered = run([options.cmark, "--unsafe", "-e", "table", "-e", "strikethrough",
                            "-e", "footnotes"], markdown).decode("utf-8", "replace")
        except RuntimeError as error:
            print(f"{path}\tfailed: {error}")
            continue
        expected, shown = words_of(page), words_of(rendered)
        matcher = difflib.SequenceMatcher(None, expected, shown, autojunk=False)
        same = sum(block.size for block in matcher.get_matching_blocks())
        size = max(len(expected), len(shown))
        total_same += same
        total_size += size
        figure = 100.0 * same / size if size else 100.0
        rows.append((figure, str(path.relative_to(options.corpus)), same, size))
        print(f"{path.relative_to(options.corpus)}\t{same}/{size}\t{figure:.1f}%")
    overall = 100.0 * total_same / total_size if total_size else 100.0
    print(f"\noverall: {total_same}/{total_size} words, {overall:.2f}% over {len(rows)} files; "
          f"{sum(1 for r in rows if r[0] == 100.0)} files agree exactly")
    print("least agreement:")
    for figure, name, same, size in sorted(rows)[:options.worst]:
        print(f"  {figure:5.1f}%  {name} ({same}/{size})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
