"""qvsdm: documents converted through the qvsdm engine.

    >>> import qvsdm
    >>> qvsdm.convert(b"{\\rtf1 Hello}", to="text")
    'Hello\\n'

convert() takes a path (str or os.PathLike), bytes (or any bytes-like
object) or a binary file object, and returns the HTML page or the text as
str, or the decoded record stream as bytes (to="records").  records()
yields the engine's output records, decoded.  Pass is one engine pass for
hosts of their own.  Failures raise ConversionError; warnings go through
the warnings module (ContentLostWarning when something of the document was
left out).  Conversions release the GIL, so threads convert side by side.
"""

from __future__ import annotations

import json
import os
import warnings as _warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Optional, Union

from . import _qvsdm

__all__ = [
    "convert",
    "convert_file",
    "records",
    "Record",
    "Pass",
    "ConversionError",
    "ConversionWarning",
    "ContentLostWarning",
    "Result",
    "batch_output_name",
    "default_font_map",
]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]

_OPTIONS = ("font_map", "image_dir", "image_href", "title", "max_picture_bytes",
            "max_expanded_bytes", "max_warnings", "input")


class ConversionError(Exception):
    """A conversion that failed.

    status: the conversion's status name ("unsupported-input",
    "font-map-failed", "engine-failed", ...); status_code: its number;
    engine_status: the engine's own status behind it (negative), or 0;
    offset: the input's byte offset where the failure was found; message:
    what went wrong; path: the input, when it was a file.
    """

    def __init__(self, message: str, status: str, status_code: int, offset: int,
                 engine_status: int, path: Optional[str] = None):
        shown = f"{path}:{offset}: {message}" if path else f"{message} (at byte {offset})"
        super().__init__(shown)
        self.message = message
        self.status = status
        self.status_code = status_code
        self.offset = offset
        self.engine_status = engine_status
        self.path = path


class ConversionWarning(UserWarning):
    """A warning about a document that converted; .offset is its byte offset."""

    def __init__(self, message: str, offset: int = 0, path: Optional[str] = None):
        super().__init__(f"{path}:{offset}: {message}" if path else f"{message} (at byte {offset})")
        self.message = message
        self.offset = offset
        self.path = path


class ContentLostWarning(ConversionWarning):
    """A warning that something of the document did not get through."""


@dataclass
class Diagnostic:
    offset: int
    lost_content: bool
    message: str


@dataclass
class Result:
    """What a conversion did, as convert_file() and qvsdm.dask report it."""

    input: Optional[str]
    output: Optional[str]
    status: str
    message: str = ""
    offset: int = 0
    engine_status: int = 0
    warnings: list = field(default_factory=list)
    warning_count: int = 0
    lost_content: bool = False
    records: int = 0
    input_bytes: int = 0
    seconds: float = 0.0

    @property
    def ok(self) -> bool:
        return self.status == "ok"

    def error(self) -> ConversionError:
        return ConversionError(self.message, self.status, _STATUS_CODES.get(self.status, -1),
                               self.offset, self.engine_status, self.input)


_STATUS_CODES = {
    "ok": 0, "invalid-argument": 1, "cannot-open-input": 2, "read-failed": 3,
    "unsupported-input": 4, "write-failed": 5, "font-map-failed": 6, "engine-failed": 7,
    "reader-failed": 8, "out-of-memory": 9,
}


@dataclass(frozen=True)
class Record:
    """One output record: its type number and name, its fields as the record
    printer decodes them (text for a person, fields as a dict) and the raw
    payload."""

    type: int
    name: str
    text: str
    fields: dict
    payload: bytes


def _classify(source: Source):
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(os.fspath(source))
        return path, "path", path
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source, "bytes", None
    if hasattr(source, "read"):
        return source, "file", getattr(source, "name", None) if isinstance(
            getattr(source, "name", None), str) else None
    raise TypeError("source must be a path, bytes or a binary file object, not "
                    + type(source).__name__)


def _options(to: str, options: dict) -> dict:
    unknown = set(options) - set(_OPTIONS)
    if unknown:
        raise TypeError("unknown option(s): " + ", ".join(sorted(unknown)))
    given = {"to": to}
    for name, value in options.items():
        if value is None:
            continue
        if name in ("font_map", "image_dir", "image_href"):
            value = os.fsdecode(os.fspath(value))
        given[name] = value
    # Without font_map the library opens the map beside itself, in the
    # package: a map that cannot be used then is a warning, not a failure.
    return given


def _run(source: Source, to: str, output_path: Optional[str], records: bool, options: dict):
    if to not in ("html", "text", "records"):
        raise ValueError(f'to must be "html", "text" or "records", not {to!r}')
    value, kind, path = _classify(source)
    raw = _qvsdm.convert(value, kind, output_path, _options(to, options), records)
    if (raw["status_name"] == "unsupported-input" and kind == "bytes"
            and bytes(value[:2]) == b"{\r"):
        # b"{\rtf1 ..." written with one backslash in Python source (or
        # in a shell's double quotes) holds a carriage return, not \rtf1.
        raw["message"] += (' (the bytes start with "{" and a carriage return: '
                           'in Python source write rb"{\\rtf1 ..." or "{\\\\rtf1 ...")')
    return raw, path


def _emit(raw: dict, path: Optional[str], stacklevel: int) -> None:
    for offset, lost, message in raw["warnings"]:
        category = ContentLostWarning if lost else ConversionWarning
        _warnings.warn(category(message, offset, path), stacklevel=stacklevel + 1)
    dropped = raw["warning_count"] - len(raw["warnings"])
    if dropped > 0:
        _warnings.warn(ConversionWarning(f"{dropped} more warnings not shown", 0, path),
                       stacklevel=stacklevel + 1)


def _raise_for(raw: dict, path: Optional[str]) -> None:
    if raw["status"] != 0:
        raise ConversionError(raw["message"], raw["status_name"], raw["status"], raw["offset"],
                              raw["engine_status"], path)


def convert(source: Source, to: str = "html", **options) -> Union[str, bytes]:
    """Converts a document and returns the output: str for "html" and
    "text", bytes (the decoded record lines, UTF-8) for "records".

    Options: font_map (a font-map file; default: the one in the package),
    image_dir (HTML pictures written there as files instead of inline data
    URIs), image_href (how the page refers to image_dir), title (the page
    title when the document has none), max_picture_bytes (larger pictures
    are left out, with a ContentLostWarning), max_expanded_bytes (gzip
    input), max_warnings, input ("auto", "rtf" or "docx"; auto tells RTF and
    DOCX from the content).
    """
    raw, path = _run(source, to, None, False, options)
    _raise_for(raw, path)
    _emit(raw, path, 2)
    output = raw["output"]
    return output if to == "records" else output.decode("utf-8", "replace")


def convert_file(source: Source, output: Union[str, "os.PathLike[str]"], to: str = "html",
                 *, warn: bool = True, **options) -> Result:
    """Converts a document into the file output (which appears only when the
    conversion succeeded) and returns its Result; raises ConversionError
    when it failed."""
    import time

    out = os.fsdecode(os.fspath(output))
    started = time.perf_counter()
    raw, path = _run(source, to, out, False, options)
    seconds = time.perf_counter() - started
    _raise_for(raw, path)
    if warn:
        _emit(raw, path, 2)
    return _result(raw, path, out, seconds)


def _result(raw: dict, path: Optional[str], output: Optional[str], seconds: float) -> Result:
    return Result(
        input=path, output=output if raw["status"] == 0 else None, status=raw["status_name"],
        message=raw["message"], offset=raw["offset"], engine_status=raw["engine_status"],
        warnings=[Diagnostic(o, bool(lost), m) for o, lost, m in raw["warnings"]],
        warning_count=raw["warning_count"], lost_content=bool(raw["lost_content"]),
        records=raw["records"], input_bytes=raw["input_bytes"], seconds=seconds)


def records(source: Source, **options) -> Iterator[Record]:
    """Yields the engine's output records for the document, decoded as
    qvsdm-run prints them."""
    raw, path = _run(source, "records", None, True, options)
    _raise_for(raw, path)
    _emit(raw, path, 2)
    for type_, name, text, fields_json, payload in raw["record_list"]:
        yield Record(type_, name, text, json.loads(fields_json) if fields_json else {}, payload)


def describe_record(type_: int, payload: bytes) -> Record:
    """One record decoded, as records() decodes each."""
    name, text, fields_json = _qvsdm.describe_record(type_, bytes(payload))
    return Record(type_, name, text, json.loads(fields_json) if fields_json else {}, bytes(payload))


def batch_output_name(path: Union[str, "os.PathLike[str]"], to: str = "html") -> str:
    """The file name qvsdm-convert's batch mode gives the output of path:
    "letters/memo.rtf.gz" gives "memo.html"."""
    return _qvsdm.batch_output_name(os.fsdecode(os.fspath(path)), to)


def default_font_map() -> str:
    """The default font map that comes with the package ("" when missing)."""
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "default.fontmap")
    if os.path.isfile(here):
        return here
    return _qvsdm.default_font_map()


class Pass:
    """One engine pass, for a host that drives the engine itself.

        with qvsdm.Pass() as p:                 # opened with the default font map
            def refill(a, b, c):
                ...p.put(type, payload)...      # the reader's records
                return 0                        # 1 (or any non-zero): done
            for type_, payload in p.records(refill):
                ...

    put, get and query answer the engine's statuses (negative: sdErr codes).
    A pass is used by one thread at a time; many passes run side by side.
    """

    def __init__(self, font_map: Optional[str] = None, option_flags: int = 1,
                 font_resolver_value: int = 0):
        self._pass = _qvsdm._Pass()
        self.font_map = default_font_map() if font_map is None else os.fsdecode(os.fspath(font_map))
        self.option_flags = option_flags
        self.font_resolver_value = font_resolver_value
        self.open_status: Optional[int] = None

    def open(self) -> int:
        """Opens the pass; the engine's status (a font-map status leaves it
        open and usable). Close it afterwards whatever this returned."""
        self.open_status = self._pass.open(self.font_map, self.option_flags,
                                           self.font_resolver_value)
        return self.open_status

    def close(self) -> int:
        return self._pass.close()

    def put(self, type_: int, payload: Optional[bytes] = None, extra: Optional[bytes] = None) -> int:
        """Puts one input record (payload and extra as bytes, or None)."""
        return self._pass.put(type_, None if payload is None else bytes(payload),
                              None if extra is None else bytes(extra))

    def get(self, refill: Optional[Callable[[int, int, int], int]] = None,
            capacity: int = 32767):
        """The next output record as (0, type, payload), or (status, None,
        None) when the stream ended (status: the refill's non-zero result or
        an engine error). An exception in refill is raised from here."""
        return self._pass.get(refill, capacity)

    def records(self, refill: Optional[Callable[[int, int, int], int]] = None):
        """Yields (type, payload) until the stream ends; the status that
        ended it is left in self.end_status."""
        while True:
            status, type_, payload = self.get(refill)
            if status != 0:
                self.end_status = status
                return
            yield type_, payload

    def query(self, code: int, arg1=None, arg2=None, arg3=None) -> int:
        """Asks the engine; arguments are writable buffers (bytearray) the
        engine reads and fills in place, or None."""
        return self._pass.query(code, arg1, arg2, arg3)

    def destroy(self) -> None:
        self._pass.destroy()

    def __enter__(self) -> "Pass":
        self.open()
        return self

    def __exit__(self, *exc) -> None:
        self.close()
        self.destroy()
