#!/usr/bin/env python3
"""How long a node takes to answer its upload page while PostgreSQL is stopped (SIGSTOP of it and
its children) and WAITING download requests wait on the database (with --creations: creations
of resumable uploads, each taking its page's session), for two builds of the node in turn within
each round (the order turning), for ROUNDS rounds. Prints each round's times and the median with
min and max per build. The page needs no peer; a node whose workers are parked on the database
answers it only when the database's time limit frees them.

    python3 bench/cluster/stalled_database_bench.py --service build/service/orvanta-service \\
        --against OLD-BUILD/orvanta-service [--rounds 5] [--waiting 64] [--creations]

Starts one node's cluster with scripts/cluster.sh (the build under test as its node) and stops
it at the end; each build runs as a node of its own beside it, on the same store and database."""

import argparse
import concurrent.futures
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "cluster"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import cluster as c  # noqa: E402
from build_rounds import alternating, one_node_cluster, summary  # noqa: E402

PAGE_LIMIT = 60  # seconds: a page later than this counts as this


def postgres_pid(cluster):
    with open(os.path.join(cluster.state, "pids")) as lines:
        for line in lines:
            name, pid = line.split()
            if name == "postgres":
                return int(pid)
    raise LookupError("postgres")


def page_time(cluster, service, waiting, creations):
    """One node of `service`: the seconds its upload page took beside `waiting` look-ups, or
    creations."""
    port = c.free_port()
    command = cluster.node_command(port)
    command[[i for i, part in enumerate(command) if part.endswith("orvanta-service")][0]] = service
    log = tempfile.NamedTemporaryFile(prefix="stalled-node.", suffix=".log", delete=False)
    node = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    base = f"http://127.0.0.1:{port}"
    database = []
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                if c.get(base, "/upload_page.php")[0] == 200:
                    break
            except OSError:
                pass
            if node.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the node did not come up: see {log.name}")
            time.sleep(0.1)
        stored = c.upload(base, "bench.bin", b"looked up while the database is stopped")
        sessions = [c.page_session(base) for _ in range(waiting if creations else 0)]

        def create(session):
            return c.tus_request(base, "POST", "/files/", {
                "Upload-Length": "1024",
                "Upload-Metadata": c.tus_metadata(filename="bench.bin", sid=session)})

        database = c.with_children(postgres_pid(cluster))
        c.signal_all(database, signal.SIGSTOP)
        with concurrent.futures.ThreadPoolExecutor(waiting) as pool:
            if creations:
                fetches = [pool.submit(create, session) for session in sessions]
            else:
                fetches = [pool.submit(c.download, base, stored) for _ in range(waiting)]
            time.sleep(1)  # each has reached the node and asked the stopped database
            started = time.monotonic()
            try:
                link = c.connection(base, timeout=PAGE_LIMIT)
                link.request("GET", "/upload_page.php")
                link.getresponse().read()
                link.close()
                seconds = time.monotonic() - started
            except OSError:
                seconds = PAGE_LIMIT
            c.signal_all(database, signal.SIGCONT)
            for fetch in fetches:
                try:
                    fetch.result()
                except OSError:
                    pass
        return seconds
    finally:
        c.signal_all(database, signal.SIGCONT)
        node.terminate()
        try:
            node.wait(timeout=20)
        except subprocess.TimeoutExpired:
            node.kill()
            node.wait()
        log.close()
        os.unlink(log.name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--against", required=True, help="the other build of orvanta-service")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--waiting", type=int, default=64)
    parser.add_argument("--creations", action="store_true",
                        help="resumable creations wait, in place of download look-ups")
    options = parser.parse_args()
    builds = {"this": os.path.abspath(options.service),
              "against": os.path.abspath(options.against)}
    times = {name: [] for name in builds}
    with one_node_cluster("stalled-database-bench.", options.service) as state:
        cluster = c.Cluster(state)
        for round_number, order in alternating(builds, options.rounds):
            for name in order:
                seconds = page_time(cluster, builds[name], options.waiting, options.creations)
                times[name].append(seconds)
                what = "creations" if options.creations else "look-ups"
                print(f"round {round_number + 1} {name}: upload page in {seconds:.3f} s beside "
                      f"{options.waiting} {what} waiting on the database", flush=True)
    for name in builds:
        print(summary(f"{name}: seconds", times[name]))


if __name__ == "__main__":
    main()
