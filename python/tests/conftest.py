import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def fixtures():
    return ROOT / "tests" / "converters" / "rtf" / "fixtures"


@pytest.fixture
def inputs():
    return ROOT / "tests" / "tools" / "convert_inputs"
