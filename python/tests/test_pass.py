import struct

import qvsdm

PARA_BEGIN, PARA_END, TEXT = 3, 4, 100  # input record types
NOT_OPEN = -1015


def test_a_pass_of_ones_own():
    with qvsdm.Pass() as engine:
        assert engine.open_status == 0
        calls = []

        def refill(a, b, c):
            calls.append((a, b, c))
            if len(calls) > 1:
                return 1
            assert engine.put(PARA_BEGIN) == 0
            for byte in b"Hi":
                assert engine.put(TEXT, bytes([byte, 0])) == 0
            assert engine.put(PARA_END) == 0
            return 0

        got = list(engine.records(refill))
        assert engine.end_status == 1
        assert calls[0] == (6, 0, 0)
    texts = [qvsdm.describe_record(t, p) for t, p in got if qvsdm.describe_record(t, p).name == "Text"]
    assert "".join(r.fields["text"] for r in texts) == "Hi"


def test_an_exception_in_the_refill_is_raised_from_get():
    with qvsdm.Pass() as engine:
        def refill(a, b, c):
            raise KeyError("reader")

        try:
            engine.get(refill)
        except KeyError as error:
            assert "reader" in str(error)
        else:
            raise AssertionError("the refill's exception was lost")


def test_statuses_of_a_closed_pass():
    engine = qvsdm.Pass()
    assert engine.put(TEXT, b"a\0") == NOT_OPEN
    status, type_, payload = engine.get()
    assert (status, type_, payload) == (NOT_OPEN, None, None)
    assert engine.close() == 0
    engine.destroy()


def test_query_fills_a_buffer():
    with qvsdm.Pass() as engine:
        # An unknown query code answers 0 and leaves the buffer alone.
        buffer = bytearray(b"\x01\x02")
        assert engine.query(32000, buffer) == 0
        assert buffer == b"\x01\x02"
