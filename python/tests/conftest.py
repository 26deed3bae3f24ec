import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def fixtures():
    return ROOT / "tests" / "converters" / "rtf" / "fixtures"


@pytest.fixture
def inputs():
    return ROOT / "tests" / "tools" / "convert_inputs"


@pytest.fixture(scope="session")
def docx_fixtures(tmp_path_factory):
    """The DOCX reader's fixtures, zipped from their folders as the build
    zips them."""
    out = tmp_path_factory.mktemp("docx")
    docx = ROOT / "tests" / "converters" / "docx"
    subprocess.run([sys.executable, str(docx / "make_fixtures.py"), str(docx / "fixtures"), str(out)],
                   check=True)
    return out
