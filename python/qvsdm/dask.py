"""Batch conversion on Dask: each file converted in a worker, into a folder,
under the name qvsdm-convert's batch mode gives it.

    from distributed import Client
    import qvsdm.dask

    client = Client("tcp://scheduler:8786")        # or a LocalCluster
    results = qvsdm.dask.convert_many(paths, "out/", to="html", client=client)
    failed = [r for r in results if not r.ok]

Every file is converted on its own pass object, so a worker process may run
several conversions at once on its threads.  The paths and out_dir must
mean the same on the workers as here (a shared file system on a real
cluster).  One file's failure is its own Result; it never stops the others.
"""

from __future__ import annotations

import os
import time
from typing import Iterable, List, Optional, Union

import qvsdm

__all__ = ["convert_many", "convert_one"]


def convert_one(path: str, output: str, to: str, options: dict) -> qvsdm.Result:
    """Converts one file into output; never raises: a failure is the
    Result's status and message."""
    started = time.perf_counter()
    try:
        result = qvsdm.convert_file(path, output, to, warn=False, **options)
    except qvsdm.ConversionError as error:
        return qvsdm.Result(input=path, output=None, status=error.status, message=error.message,
                            offset=error.offset, engine_status=error.engine_status,
                            seconds=time.perf_counter() - started)
    except Exception as error:  # a worker's own trouble (memory, a bad option)
        return qvsdm.Result(input=path, output=None, status="worker-failed",
                            message=f"{type(error).__name__}: {error}",
                            seconds=time.perf_counter() - started)
    result.seconds = time.perf_counter() - started
    return result


def _jobs(paths: Iterable[Union[str, "os.PathLike[str]"]], out_dir: str, to: str, options: dict):
    """(path, output, options) for each file, and the Results of those that
    cannot run (two inputs with the same output name: the later ones)."""
    jobs, refused, taken = [], {}, {}
    image_dir = options.get("image_dir")
    for index, given in enumerate(paths):
        path = os.fsdecode(os.fspath(given))
        name = qvsdm.batch_output_name(path, to)
        output = os.path.join(out_dir, name)
        if output in taken:
            refused[index] = qvsdm.Result(
                input=path, output=None, status="invalid-argument",
                message=f"{taken[output]} is already written to {output}")
            continue
        taken[output] = path
        own = dict(options)
        if image_dir is not None:
            # Each page's pictures in a folder of its own, named after it,
            # as qvsdm-convert's batch mode does.
            own["image_dir"] = os.path.join(os.fsdecode(os.fspath(image_dir)),
                                            os.path.splitext(name)[0])
        jobs.append((index, path, output, own))
    return jobs, refused


def _worker_threads(client) -> int:
    if client is None:
        try:
            from distributed import get_client

            client = get_client()
        except (ImportError, ValueError):
            return os.cpu_count() or 1
    try:
        return max(1, sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))
    except Exception:
        return os.cpu_count() or 1


def _chunks(jobs, files_per_task: int):
    """The jobs dealt into tasks, largest files first and round the tasks,
    so that no task holds all the large ones."""
    if not jobs:
        return []
    count = -(-len(jobs) // files_per_task)

    def size(job):
        try:
            return os.path.getsize(job[1])
        except OSError:
            return 0

    chunks = [[] for _ in range(count)]
    for position, job in enumerate(sorted(jobs, key=size, reverse=True)):
        chunks[position % count].append(job)
    return chunks


def convert_many(paths: Iterable[Union[str, "os.PathLike[str]"]],
                 out_dir: Union[str, "os.PathLike[str]"], to: str = "html",
                 client=None, compute: bool = True, files_per_task: Optional[int] = None,
                 **options):
    """Converts each path into out_dir (made when missing) and returns a
    list of qvsdm.Result, one per path in the order given: status ("ok" or
    a failure), message, warnings, output path and time.

    client: a distributed.Client to run on (None: Dask's current
    scheduler, a client made earlier among them).  compute=False returns a
    Dask bag instead, which the caller computes to the same list.
    """
    import dask.bag as db

    if to not in ("html", "text", "records"):
        raise ValueError(f'to must be "html", "text" or "records", not {to!r}')
    out = os.fsdecode(os.fspath(out_dir))
    os.makedirs(out, exist_ok=True)
    paths = list(paths)
    jobs, refused = _jobs(paths, out, to, options)

    def run(chunk):
        return [(index, convert_one(path, output, to, own)) for index, path, output, own in chunk]

    def ordered(pairs) -> List[qvsdm.Result]:
        results: List[Optional[qvsdm.Result]] = [None] * len(paths)
        for index, result in refused.items():
            results[index] = result
        for index, result in pairs:
            results[index] = result
        return results  # type: ignore[return-value]

    if files_per_task is None:
        # A task costs the scheduler a millisecond or two, about what a
        # small document takes: a few tasks for each worker thread keep the
        # workers busy without paying that for every file.
        threads = _worker_threads(client)
        files_per_task = max(1, -(-len(jobs) // (threads * 4)))
    chunks = _chunks(jobs, files_per_task)
    if not chunks:
        bag = db.from_sequence([], npartitions=1)
    else:
        bag = db.from_sequence(chunks, partition_size=1).map(run).flatten()
    if not compute:
        return bag.reduction(list, lambda parts: ordered([p for part in parts for p in part]),
                             split_every=False)
    if client is not None:
        pairs = client.compute(bag, sync=True)
    else:
        pairs = bag.compute()
    return ordered(pairs)
