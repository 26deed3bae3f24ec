#!/usr/bin/env python3
"""Visible text of Markdown against the text writer's output.

markdown_text.py CONVERT CMARK RTF...: converts each RTF document to Markdown
and to plain text with CONVERT (qvsdm-convert), renders the Markdown with
CMARK (cmark-gfm, tables, strike-through and footnotes), and compares the
rendered page's visible text with the plain text, white space normalised.
Text that turned into markup, or vanished, makes the two differ.  List
markers and note marks are left out of both sides: Markdown shows them as
structure, not text.  --figures prints an agreement figure per file instead
of failing (for real documents).
"""
import difflib
import html.parser
import re
import subprocess
import sys

BLOCKS = {"p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "td", "th", "br",
          "blockquote", "pre", "table", "section", "div", "ol", "ul", "hr"}


class VisibleText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.skip = 0  # inside a note reference or a note's back link
        self.active = []

    def check_active(self, tag, attrs):
        if tag in ("script", "iframe", "object", "embed"):
            self.active.append(f"<{tag}>")
        for name, value in attrs:
            if name.startswith("on"):
                self.active.append(f"{tag} {name}=")
            if name in ("href", "src", "action") and value and SCRIPT_URL.match(value):
                self.active.append(f"{tag} {name}={value}")

    def handle_starttag(self, tag, attrs):
        self.check_active(tag, attrs)
        attributes = dict(attrs)
        if self.skip:
            self.skip += 1
            return
        if tag == "sup" and "footnote-ref" in (attributes.get("class") or ""):
            self.skip = 1
        elif tag == "a" and "footnote-backref" in (attributes.get("class") or ""):
            self.skip = 1
        elif tag in BLOCKS:
            self.out.append("\n")

    def handle_endtag(self, tag):
        if self.skip:
            self.skip -= 1
            return
        if tag in BLOCKS:
            self.out.append("\n")

    def handle_startendtag(self, tag, attrs):
        self.check_active(tag, attrs)
        if not self.skip and tag in BLOCKS:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)


# What may be a list item's number or bullet, a word of its own: digits or a
# letter with a full stop, or one character that is no letter or digit.
# Such words are left out on both sides (Markdown shows a list's numbers as
# structure); a table cell or a tab may stand before them.
MARKER = re.compile(r"^(?:[0-9]{1,9}[.)]|[a-zA-Z][.)]|o|[^\w\s])$")
# Footnote marks "[1]" and endnote marks "[i]", as the text writer writes them.
NOTE_MARK = re.compile(r"\[(?:\d{1,4}|[ivxlcdm]{1,8})\]")
# The text writer shows a link's target after its text as " <target>"; the
# same form in a document's own text is left out on both sides.
LINK_TARGET = re.compile(r" ?<[^<>]+>")
# Nothing active may come out of a document: no script element, no event
# handler attribute, no link or source running script.
SCRIPT_URL = re.compile(r"^\s*(?:javascript|vbscript|data:text/html)", re.IGNORECASE)


def words(lines):
    out = []
    for line in lines:
        line = line.replace("\u00ad", "")
        # Capitals the document shows (all caps) are capitals in Markdown's
        # text, not in the text writer's: case is left out.
        out.extend(word.casefold() for word in line.split() if not MARKER.match(word))
    return out


def visible_markdown(markdown, cmark):
    page = subprocess.run([cmark, "--unsafe", "-e", "table", "-e", "strikethrough",
                           "-e", "footnotes"], input=markdown, capture_output=True,
                          check=True).stdout.decode("utf-8", "replace")
    parser = VisibleText()
    parser.feed(page)
    parser.close()
    # The text writer's note marks, "[1]", are left out; so is that form in
    # the document's own text ("arr[0]"), on both sides.
    lines = [NOTE_MARK.sub("", LINK_TARGET.sub("", line))
             for line in "".join(parser.out).split("\n")]
    return words(lines), parser.active


def plain_text(text):
    lines = []
    for line in text.split("\n"):
        line = LINK_TARGET.sub("", line)
        line = NOTE_MARK.sub("", line)
        lines.extend(line.split("\t"))  # table cells
    return words(lines)


def convert(tool, target, path):
    result = subprocess.run([tool, "--to", target, path], capture_output=True)
    if result.returncode not in (0, 1):
        raise RuntimeError(f"{path}: --to {target} failed: {result.stderr.decode()}")
    return result.stdout


def main(argv):
    figures = "--figures" in argv
    argv = [a for a in argv if a != "--figures"]
    if len(argv) < 4:
        print(__doc__)
        return 2
    tool, cmark, documents = argv[1], argv[2], argv[3:]
    failures = 0
    total_same = total_words = 0
    for path in documents:
        markdown = convert(tool, "markdown", path)
        text = convert(tool, "text", path).decode("utf-8", "replace")
        shown, active = visible_markdown(markdown, cmark)
        expected = plain_text(text)
        matcher = difflib.SequenceMatcher(None, expected, shown, autojunk=False)
        same = sum(block.size for block in matcher.get_matching_blocks())
        size = max(len(expected), len(shown))
        total_same += same
        total_words += size
        if active:
            failures += 1
            print(f"FAIL {path}: the rendered Markdown holds something active: {active}")
        if figures:
            print(f"{path}\t{same}/{size}\t{100.0 * same / size if size else 100.0:.1f}%")
            continue
        # cmark-gfm lists a note inside a note where it meets its mark, after
        # the notes of the body: the same words in another order are no
        # text turned into markup, nor lost.
        moved = expected != shown and sorted(expected) == sorted(shown) and all(
            tag in ("equal", "delete", "insert") for tag, *_ in matcher.get_opcodes())
        if expected != shown and not moved:
            failures += 1
            print(f"FAIL {path}: the rendered Markdown's text differs from the plain text")
            for tag, a0, a1, b0, b1 in matcher.get_opcodes():
                if tag != "equal":
                    print(f"  {tag}: text {' '.join(expected[a0:a1])!r} -> markdown {' '.join(shown[b0:b1])!r}")
    if figures:
        print(f"overall\t{total_same}/{total_words}\t{100.0 * total_same / total_words if total_words else 100.0:.1f}%")
        return 0
    print(f"{len(documents) - failures} of {len(documents)} documents agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
