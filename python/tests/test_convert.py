import concurrent.futures
import io
import pathlib
import struct
import warnings

import pytest

import qvsdm


def test_hello():
    assert qvsdm.convert(b"{\\rtf1 Hello}", to="text") == "Hello\n"


@pytest.mark.parametrize("to", ["html", "text", "records"])
def test_every_source_gives_the_same_output(fixtures, to):
    path = fixtures / "styles.rtf"
    data = path.read_bytes()
    expected = qvsdm.convert(data, to=to)
    assert expected
    assert isinstance(expected, bytes if to == "records" else str)
    # A file's page is titled after the file, as qvsdm-convert titles it.
    titled = {"title": "styles"} if to == "html" else {}
    assert qvsdm.convert(data, to=to, **titled) == qvsdm.convert(path, to=to)
    assert qvsdm.convert(str(path), to=to) == qvsdm.convert(path, to=to)
    assert qvsdm.convert(bytearray(data), to=to) == expected
    assert qvsdm.convert(memoryview(data), to=to) == expected
    assert qvsdm.convert(io.BytesIO(data), to=to) == expected


def test_a_file_object_that_trickles(fixtures):
    data = (fixtures / "tables.rtf").read_bytes()

    class Trickle(io.RawIOBase):
        def __init__(self):
            self.position = 0

        def readable(self):
            return True

        def read(self, size=-1):
            chunk = data[self.position:self.position + min(size, 5)]
            self.position += len(chunk)
            return chunk

    assert qvsdm.convert(Trickle(), to="text") == qvsdm.convert(data, to="text")


def test_a_failing_file_object_is_a_read_failure():
    class Broken(io.RawIOBase):
        def readable(self):
            return True

        def read(self, size=-1):
            raise OSError("the disk went away")

    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(Broken())
    assert raised.value.status == "read-failed"
    assert "the disk went away" in raised.value.message


@pytest.mark.parametrize("source, status, says", [
    (b"plain words\n", "unsupported-input", "the input is neither RTF nor DOCX: it is plain text"),
    (b"", "unsupported-input", "it is empty"),
    (b"PK\x03\x04" + b"\0" * 40, "unsupported-input", "zip"),
])
def test_failures_carry_status_and_offset(source, status, says):
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(source)
    assert raised.value.status == status
    assert says in raised.value.message
    assert raised.value.offset == 0


def test_a_missing_or_bad_font_map_fails_with_the_engine_status(tmp_path, fixtures):
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(b"{\\rtf1 Hi}", font_map=tmp_path / "missing.fontmap")
    assert raised.value.status == "font-map-failed"
    assert raised.value.engine_status == -43
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(b"{\\rtf1 Hi}", font_map=fixtures / "fonts.rtf")
    assert raised.value.engine_status == -1012


def test_a_missing_input_file(tmp_path):
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(tmp_path / "none.rtf")
    assert raised.value.status == "cannot-open-input"
    assert raised.value.path == str(tmp_path / "none.rtf")


def test_bad_arguments():
    with pytest.raises(ValueError):
        qvsdm.convert(b"{\\rtf1 Hi}", to="pdf")
    with pytest.raises(TypeError):
        qvsdm.convert(b"{\\rtf1 Hi}", colour="red")
    with pytest.raises(TypeError):
        qvsdm.convert(12)


def test_warnings_go_through_the_warnings_module(inputs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        page = qvsdm.convert(inputs / "picture.rtf", max_picture_bytes=4)
    lost = [w for w in caught if issubclass(w.category, qvsdm.ContentLostWarning)]
    assert lost, [str(w.message) for w in caught]
    assert lost[0].message.offset > 0
    assert str(inputs / "picture.rtf") in str(lost[0].message)
    assert "<img" not in page
    with warnings.catch_warnings():
        warnings.simplefilter("error", qvsdm.ConversionWarning)
        qvsdm.convert(inputs / "good.rtf")  # no warning at all


def test_pictures_inline_or_in_a_folder(tmp_path, inputs):
    assert 'src="data:image/png;base64,' in qvsdm.convert(inputs / "picture.rtf")
    out = tmp_path / "page.html"
    result = qvsdm.convert_file(inputs / "picture.rtf", out, image_dir=tmp_path / "images")
    assert result.ok and result.output == str(out)
    pictures = list((tmp_path / "images").iterdir())
    assert len(pictures) == 1
    assert f'src="images/{pictures[0].name}"' in out.read_text()


def test_convert_file_keeps_an_old_output_when_it_fails(tmp_path, inputs):
    out = tmp_path / "page.html"
    out.write_text("old")
    with pytest.raises(qvsdm.ConversionError):
        qvsdm.convert_file(inputs / "not_rtf.txt", out)
    assert out.read_text() == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.html"]


def test_records_are_named_and_decoded(fixtures):
    listed = list(qvsdm.records(fixtures / "basic-text.rtf"))
    names = {record.name for record in listed}
    assert {"GroupBegin", "ParaFormat", "CharFormat", "Text", "GroupEnd"} <= names
    text = "".join(r.fields["text"] for r in listed if r.name == "Text")
    assert text.startswith("Hello")
    group = next(r for r in listed if r.name == "GroupBegin")
    assert group.type == 1 and group.fields == {"kind": struct.unpack("<h", group.payload)[0]}
    # The record lines are these records, printed.
    lines = qvsdm.convert(fixtures / "basic-text.rtf", to="records").decode().splitlines()
    assert len(lines) == len(listed)
    assert all(line.split()[1] == record.name for line, record in zip(lines, listed))


def test_batch_output_names_are_the_tools():
    assert qvsdm.batch_output_name("letters/memo.rtf.gz") == "memo.html"
    assert qvsdm.batch_output_name(pathlib.Path("a/b.RTF"), "text") == "b.txt"
    assert qvsdm.batch_output_name("x.rtf", "records") == "x.records"


def test_the_default_font_map_lies_in_the_package():
    found = pathlib.Path(qvsdm.default_font_map())
    assert found.parent == pathlib.Path(qvsdm.__file__).parent
    assert found.stat().st_size > 0


@pytest.mark.filterwarnings("ignore::qvsdm.ContentLostWarning")
def test_threads_give_what_one_thread_gives(fixtures):
    documents = sorted(fixtures.glob("*.rtf"))
    expected = [qvsdm.convert(path) for path in documents]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        got = list(pool.map(qvsdm.convert, documents * 3))
    assert got == expected * 3


def test_a_carriage_return_for_backslash_r_is_pointed_out():
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(b"{\rtf1 Hello}")  # "\r" here is a carriage return
    assert raised.value.status == "unsupported-input"
    assert 'rb"{\\rtf1' in raised.value.message


def test_a_moved_package_finds_its_own_font_map(tmp_path):
    import shutil
    import subprocess
    import sys

    moved = tmp_path / "elsewhere" / "qvsdm"
    shutil.copytree(pathlib.Path(qvsdm.__file__).parent, moved,
                    ignore=shutil.ignore_patterns("__pycache__"))
    script = ("import qvsdm, warnings; warnings.simplefilter('error');"
              "print(qvsdm.default_font_map()); print(qvsdm._qvsdm.default_font_map());"
              "print(qvsdm.convert(b'{\\\\rtf1 Moved}', to='text'), end='')")
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                          text=True, env={"PYTHONPATH": str(moved.parent), "PATH": "/usr/bin:/bin"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [str(moved / "default.fontmap")] * 2 + ["Moved"]
