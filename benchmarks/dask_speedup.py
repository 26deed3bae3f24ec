#!/usr/bin/python3
"""Batch conversion on Dask against one process: converts every .rtf and
.rtf.gz file of the corpus folders given to HTML files, first one after
another in this process, then with qvsdm.dask.convert_many on a
distributed.LocalCluster of worker processes, and prints both times and
their ratio (measured in the same run; the cluster is started before the
clock starts).

    PYTHONPATH=build/python /usr/bin/python3 benchmarks/dask_speedup.py \\
        CORPUS_FOLDER... [--workers 4] [--repeat 5]

--repeat converts the corpus that many times over (into folders of their
own), so that the run is long enough to measure.
"""

import argparse
import os
import pathlib
import sys
import tempfile
import time
import warnings


def corpus_files(folders):
    files = []
    for folder in folders:
        for root, _, names in os.walk(folder, followlinks=True):
            files += [os.path.join(root, n) for n in sorted(names)
                      if n.endswith(".rtf") or n.endswith(".rtf.gz")]
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()

    import distributed
    import qvsdm
    import qvsdm.dask

    files = corpus_files(arguments.folders)
    if not files:
        sys.exit("dask_speedup: no .rtf or .rtf.gz files in the folders given")
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as scratch:
        # One process, one file after another.
        started = time.perf_counter()
        single = []
        for copy in range(arguments.repeat):
            out = pathlib.Path(scratch, f"single-{copy}")
            out.mkdir()
            for path in files:
                single.append(qvsdm.dask.convert_one(path, str(out / qvsdm.batch_output_name(path)),
                                                     "html", {}))
        one = time.perf_counter() - started

        with distributed.LocalCluster(n_workers=arguments.workers, threads_per_worker=1,
                                      processes=True, dashboard_address=None,
                                      silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            client.run(lambda: __import__("qvsdm.dask"))  # imported before the clock starts
            started = time.perf_counter()
            spread = []
            for copy in range(arguments.repeat):
                spread += qvsdm.dask.convert_many(files, os.path.join(scratch, f"dask-{copy}"),
                                                  to="html", client=client)
            many = time.perf_counter() - started

        failed_one = sum(not r.ok for r in single)
        failed_many = sum(not r.ok for r in spread)
        same = all(pathlib.Path(a.output).read_bytes() == pathlib.Path(b.output).read_bytes()
                   for a, b in zip(single, spread) if a.ok and b.ok)
    print(f"{len(files)} files x {arguments.repeat}; failed: {failed_one} in one process, "
          f"{failed_many} on Dask; outputs identical: {same}")
    print(f"one process:             {one:.3f} s")
    print(f"Dask, {arguments.workers} worker processes: {many:.3f} s")
    print(f"speed-up: {one / many:.2f}x (CPUs: {os.cpu_count()})")
    return 0 if same and failed_one == failed_many else 1


if __name__ == "__main__":
    sys.exit(main())
