#!/usr/bin/env python3
"""Builds the DOCX test fixtures: every folder under SOURCE becomes
OUTPUT/<folder>.docx, a zip of the folder's files.  The package plumbing a
fixture leaves out is written here: [Content_Types].xml, _rels/.rels and
word/_rels/document.xml.rels (naming the usual parts that are present), so a
fixture holds only the XML its case is about.  A few damaged packages that
cannot be written as folders (a zip bomb, a bad CRC, a truncated archive)
are made here too.

    make_fixtures.py SOURCE OUTPUT
"""
import os
import sys
import zipfile
import zlib

W_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PARTS = [
    ("word/styles.xml", "styles",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"),
    ("word/numbering.xml", "numbering",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"),
    ("word/footnotes.xml", "footnotes",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"),
    ("word/endnotes.xml", "endnotes",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"),
    ("word/settings.xml", "settings",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"),
    ("word/fontTable.xml", "fontTable",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"),
    ("word/theme/theme1.xml", "theme", "application/vnd.openxmlformats-officedocument.theme+xml"),
    ("word/header1.xml", "header",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"),
    ("word/header2.xml", "header",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"),
    ("word/footer1.xml", "footer",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"),
]
MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"


def files_of(folder):
    found = {}
    for root, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            with open(path, "rb") as f:
                found[rel] = f.read()
    return found


def complete(files):
    if "[Content_Types].xml" not in files:
        overrides = ['<Override PartName="/word/document.xml" ContentType="%s"/>' % MAIN_TYPE]
        for part, _rel, ctype in PARTS:
            if part in files:
                overrides.append('<Override PartName="/%s" ContentType="%s"/>' % (part, ctype))
        if "docProps/core.xml" in files:
            overrides.append('<Override PartName="/docProps/core.xml" ContentType='
                             '"application/vnd.openxmlformats-package.core-properties+xml"/>')
        files["[Content_Types].xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="png" ContentType="image/png"/>'
            + "".join(overrides) + "</Types>").encode()
    if "_rels/.rels" not in files:
        core = ""
        if "docProps/core.xml" in files:
            core = ('<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/'
                    'relationships/metadata/core-properties" Target="docProps/core.xml"/>')
        files["_rels/.rels"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%sofficeDocument" Target="word/document.xml"/>%s'
            '</Relationships>' % (W_REL, core)).encode()
    if "word/_rels/document.xml.rels" not in files and "word/document.xml" in files:
        rels = []
        for i, (part, rel, _ctype) in enumerate(PARTS):
            if part in files:
                rels.append('<Relationship Id="rId%d" Type="%s%s" Target="%s"/>'
                            % (100 + i, W_REL, rel, part[len("word/"):]))
        for name in sorted(files):
            if name.startswith("word/media/"):
                stem = os.path.splitext(os.path.basename(name))[0]
                rels.append('<Relationship Id="%s" Type="%simage" Target="%s"/>'
                            % (stem, W_REL, name[len("word/"):]))
        files["word/_rels/document.xml.rels"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join(rels) + "</Relationships>").encode()
    return files


def write_zip(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        # The content types first, as packages usually have them.
        for name in sorted(files, key=lambda n: (n != "[Content_Types].xml", n)):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, files[name])


def damaged(output, good):
    # A main part that inflates to 200 MB of spaces inside a paragraph.
    bomb = dict(good)
    body = (b'<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
            b'wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>bomb')
    bomb["word/document.xml"] = body + b" " * (200 * 1024 * 1024) + b"</w:t></w:r></w:p></w:body></w:document>"
    write_zip(os.path.join(output, "bad-zip-bomb.docx"), bomb)
    # The same bomb with its entry claiming 1000 bytes: caught as it inflates.
    path = os.path.join(output, "bad-zip-bomb-lying.docx")
    data = bytearray(open(os.path.join(output, "bad-zip-bomb.docx"), "rb").read())
    with zipfile.ZipFile(os.path.join(output, "bad-zip-bomb.docx")) as z:
        size = z.getinfo("word/document.xml").file_size.to_bytes(4, "little")
    at = 0
    while True:
        at = data.find(size, at)
        if at < 0:
            break
        data[at:at + 4] = (1000).to_bytes(4, "little")
        at += 4
    open(path, "wb").write(bytes(data))
    # Tables nested 2000 deep, then a paragraph after them.
    deep = dict(good)
    body = ('<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
            'wordprocessingml/2006/main"><w:body>' + "<w:tbl><w:tr><w:tc>" * 2000 +
            "<w:p><w:r><w:t>deep</w:t></w:r></w:p>" + "</w:tc></w:tr></w:tbl>" * 2000 +
            "<w:p><w:r><w:t>after</w:t></w:r></w:p></w:body></w:document>")
    deep["word/document.xml"] = body.encode()
    write_zip(os.path.join(output, "deep-nesting.docx"), deep)
    # A bad CRC in the main part: flip the stored CRC of its local and
    # central entries.
    path = os.path.join(output, "bad-crc.docx")
    write_zip(path, good)
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo("word/document.xml")
        crc = info.CRC.to_bytes(4, "little")
    at = 0
    while True:
        at = data.find(crc, at)
        if at < 0:
            break
        data[at] ^= 0xFF
        at += 4
    open(path, "wb").write(bytes(data))
    # An archive cut in half: no central directory.
    path = os.path.join(output, "bad-truncated.docx")
    write_zip(path, good)
    data = open(path, "rb").read()
    open(path, "wb").write(data[: len(data) // 2])


def main():
    source, output = sys.argv[1], sys.argv[2]
    os.makedirs(output, exist_ok=True)
    good = None
    for name in sorted(os.listdir(source)):
        folder = os.path.join(source, name)
        if not os.path.isdir(folder):
            continue
        files = complete(files_of(folder))
        write_zip(os.path.join(output, name + ".docx"), files)
        if name == "basic-text":
            good = files
    if good is not None:
        damaged(output, good)
    open(os.path.join(output, "stamp"), "w").write("built\n")


if __name__ == "__main__":
    main()
