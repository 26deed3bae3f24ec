#!/usr/bin/python3
"""Checks HTML documents the writer made: each must parse as HTML5 without
a single parse error, and nothing in it may be active (script, event
handlers, script URLs, frames, objects, refreshes).  Prints each problem on a
line of its own (after the file's name with --named or several files); exit
status 0 when there is none."""
import re
import sys

import html5lib

ACTIVE_ELEMENTS = {"script", "iframe", "frame", "frameset", "object", "embed",
                   "applet", "form", "base", "link", "meta-refresh"}
URL_ATTRIBUTES = {"href", "src", "action", "formaction", "xlink:href", "background",
                  "poster", "data", "srcset"}
SAFE_IMAGE_DATA = re.compile(r"^data:image/(png|jpeg|gif|bmp|svg\+xml);base64,[A-Za-z0-9+/=]*$")


def squeeze(value):
    # Browsers drop controls and whitespace inside a URL's scheme.
    return re.sub(r"[\x00-\x20\x7f]", "", value).lower()


def problems_of(path):
    problems = []
    data = open(path, "rb").read()
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"), strict=False)
    document = parser.parse(data, transport_encoding="utf-8")
    for position, code, details in parser.errors:
        problems.append("parse error %s at %s %s" % (code, position, details))
    if not data.startswith(b"<!DOCTYPE html>"):
        problems.append("no doctype first")
    for element in document.iter():
        if not isinstance(element.tag, str):
            continue
        name = element.tag.split("}")[-1].lower()
        if name in ACTIVE_ELEMENTS:
            problems.append("active element <%s>" % name)
        if name == "meta" and "http-equiv" in {k.lower() for k in element.attrib}:
            problems.append("meta http-equiv")
        if name == "style":
            # Quoted strings (font names) are inert; look at the rest.
            text = re.sub(r"'[^']*'|\"[^\"]*\"", "", (element.text or "").lower())
            if "expression(" in text or "url(" in text or "@import" in text:
                problems.append("style element loads or runs something")
        for key, value in element.attrib.items():
            attribute = key.split("}")[-1].lower() if isinstance(key, str) else str(key)
            if attribute.startswith("on"):
                problems.append("event handler %s on <%s>" % (attribute, name))
            if attribute == "style":
                lowered = re.sub(r"'[^']*'|\"[^\"]*\"", "", value.lower())
                if "expression(" in lowered or "url(" in lowered:
                    problems.append("style attribute loads or runs something")
            if attribute in URL_ATTRIBUTES:
                url = squeeze(value)
                if url.startswith(("javascript:", "vbscript:", "livescript:")):
                    problems.append("script URL in %s of <%s>" % (attribute, name))
                elif url.startswith("data:"):
                    if not (name == "img" and attribute == "src" and SAFE_IMAGE_DATA.match(value)):
                        problems.append("data URL in %s of <%s>" % (attribute, name))
                elif name == "a" and attribute == "href" and re.match(r"^[a-z][a-z0-9+.-]*:", url) \
                        and not url.startswith(("http:", "https:", "mailto:")):
                    problems.append("link to scheme %s" % url.split(":")[0])
    return problems


def main(paths, named):
    failed = 0
    for path in paths:
        problems = problems_of(path)
        failed += 1 if problems else 0
        for problem in problems:
            print("%s: %s" % (path, problem) if named else problem)
    if named:
        print("%d of %d pages have problems" % (failed, len(paths)))
    return 1 if failed else 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    named = bool(arguments) and arguments[0] == "--named"
    if named:
        arguments = arguments[1:]
    if not arguments:
        sys.exit("usage: check_html.py [--named] PAGE.html...")
    sys.exit(main(arguments, named or len(arguments) > 1))
