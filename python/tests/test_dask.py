import shutil
import warnings

import pytest

import qvsdm

distributed = pytest.importorskip("distributed")
import qvsdm.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                           dashboard_address=None, silence_logs=40)
        with distributed.Client(cluster) as connected:
            yield connected
        cluster.close()


def single_process(path, to):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return qvsdm.convert(path, to=to)


@pytest.mark.parametrize("to", ["html", "text"])
def test_every_output_is_the_single_process_one(client, fixtures, tmp_path, to):
    documents = sorted(fixtures.glob("*.rtf"))
    results = qvsdm.dask.convert_many(documents, tmp_path / "out", to=to, client=client)
    assert [r.input for r in results] == [str(p) for p in documents]
    for path, result in zip(documents, results):
        assert result.ok, (path, result.message)
        assert result.output == str(tmp_path / "out" / qvsdm.batch_output_name(path, to))
        assert result.seconds > 0
        with open(result.output, encoding="utf-8", errors="replace") as written:
            assert written.read() == single_process(path, to), path
    lost = [r for r in results if r.lost_content]
    assert all(r.warnings for r in lost)


def test_failures_are_per_file(client, inputs, tmp_path):
    ours = tmp_path / "in"
    ours.mkdir()
    shutil.copy(inputs / "good.rtf", ours / "good.rtf")
    shutil.copy(inputs / "good.rtf.gz", ours / "second.rtf.gz")
    paths = [ours / "good.rtf", inputs / "not_rtf.txt", tmp_path / "missing.rtf",
             ours / "second.rtf.gz", inputs / "good.rtf"]
    results = qvsdm.dask.convert_many(paths, tmp_path / "out", to="text", client=client)
    assert [r.status for r in results] == [
        "ok", "unsupported-input", "cannot-open-input", "ok", "invalid-argument"]
    assert "neither RTF nor DOCX" in results[1].message
    assert "already written" in results[4].message
    assert (tmp_path / "out" / "good.txt").read_text() == (tmp_path / "out" / "second.txt").read_text()
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["good.txt", "second.txt"]


def test_a_collection_to_compute_later(client, fixtures, tmp_path):
    documents = sorted(fixtures.glob("*.rtf"))[:4]
    later = qvsdm.dask.convert_many(documents, tmp_path, to="text", client=client, compute=False)
    assert not list(tmp_path.iterdir())
    results = client.compute(later, sync=True)
    assert [r.status for r in results] == ["ok"] * 4
    assert len(list(tmp_path.iterdir())) == 4
