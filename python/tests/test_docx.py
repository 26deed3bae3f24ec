import io
import warnings

import pytest

import qvsdm


def quietly(*arguments, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return qvsdm.convert(*arguments, **options)


@pytest.mark.parametrize("to", ["html", "text", "records"])
def test_a_docx_converts_from_a_path_bytes_or_a_file(docx_fixtures, to):
    path = docx_fixtures / "basic-text.docx"
    data = path.read_bytes()
    expected = qvsdm.convert(data, to=to)
    titled = {"title": "basic-text"} if to == "html" else {}
    assert qvsdm.convert(path, to=to) == qvsdm.convert(data, to=to, **titled)
    assert qvsdm.convert(str(path), to=to, input="docx") == qvsdm.convert(path, to=to)
    assert qvsdm.convert(io.BytesIO(data), to=to) == expected
    if to == "text":
        assert expected.startswith("Hello, bold and italic double\n")


def test_the_reader_can_be_named(docx_fixtures, fixtures):
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(docx_fixtures / "basic-text.docx", input="rtf")
    assert raised.value.status == "unsupported-input"
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(fixtures / "styles.rtf", input="docx")
    assert raised.value.status == "unsupported-input"
    with pytest.raises(ValueError):
        qvsdm.convert(b"{\\rtf1 Hi}", input="odt")


@pytest.mark.parametrize("name, category, says", [
    ("bad-xml", qvsdm.ContentLostWarning, "word/document.xml:4:24: the main part's XML is malformed"),
    ("bad-missing-parts", qvsdm.ConversionWarning, "word/styles.xml:0:0: the styles part is missing"),
])
def test_docx_warnings_name_the_part_line_and_column(docx_fixtures, name, category, says):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        qvsdm.convert(docx_fixtures / (name + ".docx"), to="text")
    matching = [w for w in caught if says in str(w.message)]
    assert matching, [str(w.message) for w in caught]
    assert issubclass(matching[0].category, category)


def test_a_damaged_package_fails(docx_fixtures):
    with pytest.raises(qvsdm.ConversionError) as raised:
        qvsdm.convert(docx_fixtures / "bad-zip-bomb.docx")
    assert raised.value.status == "reader-failed"
    assert "zip bomb" in raised.value.message


def test_dask_converts_docx_and_rtf_together(docx_fixtures, fixtures, tmp_path):
    distributed = pytest.importorskip("distributed")
    import qvsdm.dask

    documents = [docx_fixtures / "basic-text.docx", fixtures / "styles.rtf",
                 docx_fixtures / "tables.docx", docx_fixtures / "lists.docx"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=True,
                                           dashboard_address=None, silence_logs=40)
        with distributed.Client(cluster) as client:
            results = qvsdm.dask.convert_many(documents, tmp_path / "out", to="text",
                                              client=client)
        cluster.close()
    assert [r.status for r in results] == ["ok"] * 4
    for path, result in zip(documents, results):
        with open(result.output, encoding="utf-8") as written:
            assert written.read() == quietly(path, to="text"), path
