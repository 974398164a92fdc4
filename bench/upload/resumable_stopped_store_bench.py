#!/usr/bin/python3
"""How long a node takes to answer its upload page while PATCHes of resumable uploads wait on a
stopped object store, or DELETEs of stored ones, for two builds of the service side by side.

    bench/upload/resumable_stopped_store_bench.py --service BUILD/service/orvanta-service
        --against OTHER/orvanta-service [--patches 32] [--mib 1] [--rounds 5] [--delete]

Starts a cluster of scripts/cluster.sh with one node, and in each round, in an order that
alternates, one node of each build beside it, on the same gateway and database: PATCHES
uploads of MIB MiB are created on the node, the gateway is stopped (SIGSTOP), each upload's
whole body is sent in one PATCH, and three seconds later the upload page is asked for and timed;
then the gateway goes on (SIGCONT), the PATCHes end, the uploads are ended, and the node stops.
With --delete, each upload is sent whole before the gateway stops, and what waits is its
DELETE, which removes the stored file. Prints every round, then each build's median page time
with its min and max, and the median of the ratios (against / service). A page the node does
not answer within 60 s counts as 60 s.
"""

import argparse
import concurrent.futures
import os
import signal
import subprocess
import sys
import time

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
sys.path.insert(0, os.path.join(TOP, "bench", "support"))
import cluster as c  # noqa: E402
from build_rounds import alternating, one_node_cluster, summary  # noqa: E402

MiB = 1 << 20
PAGE_LIMIT = 60


def pid_of(script, state, daemon):
    for line in subprocess.run(["bash", script, "status", state], capture_output=True,
                               text=True).stdout.splitlines():
        name, pid, _ = line.split()
        if name == daemon:
            return int(pid)
    raise LookupError(daemon)


def page_time(cluster, executable, patches, size, delete):
    node = c.Node(cluster, "--quiet", executable=executable)
    gateway = pid_of(cluster.script, cluster.state, "radosgw")
    try:
        data = os.urandom(size)
        uploads = [c.tus_create(node.url, size, f"waiting-{i}.bin") for i in range(patches)]
        if delete:
            for upload in uploads:
                assert c.tus_patch(node.url, upload, 0, data)[0] == 204

        def send(upload):
            try:
                if delete:
                    return c.tus_request(node.url, "DELETE", upload)[0]
                return c.tus_patch(node.url, upload, 0, data)[0]
            except OSError:
                return None

        os.kill(gateway, signal.SIGSTOP)
        try:
            with concurrent.futures.ThreadPoolExecutor(patches) as pool:
                statuses = pool.map(send, uploads)
                time.sleep(3)
                started = time.monotonic()
                try:
                    link = c.connection(node.url, timeout=PAGE_LIMIT)
                    link.request("GET", "/upload_page.php")
                    link.getresponse().read()
                    seconds = time.monotonic() - started
                except OSError:
                    seconds = PAGE_LIMIT
                os.kill(gateway, signal.SIGCONT)
                statuses = list(statuses)
        finally:
            os.kill(gateway, signal.SIGCONT)
        if not delete:
            for upload in uploads:
                c.tus_request(node.url, "DELETE", upload)
        return seconds, statuses.count(204)
    finally:
        node.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--against", required=True)
    parser.add_argument("--patches", type=int, default=32)
    parser.add_argument("--mib", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--delete", action="store_true",
                        help="DELETEs of uploads sent whole wait, in place of PATCHes")
    arguments = parser.parse_args()
    builds = {"service": os.path.abspath(arguments.service),
              "against": os.path.abspath(arguments.against)}
    times = {name: [] for name in builds}
    with one_node_cluster("orvanta-stopped-store-bench-", builds["service"]) as state:
        cluster = c.Cluster(state)
        for round_number, order in alternating(builds, arguments.rounds):
            for name in order:
                seconds, ended = page_time(cluster, builds[name], arguments.patches,
                                           arguments.mib * MiB, arguments.delete)
                times[name].append(seconds)
                print("round %d, %s: page %.3f s beside %d waiting %s, %d ended with 204" %
                      (round_number + 1, name, seconds, arguments.patches,
                       "DELETEs" if arguments.delete else "PATCHes", ended), flush=True)
    for name in builds:
        print(summary(f"{name} ({builds[name]}) page seconds:", times[name]))
    print(summary("against / service:", [a / s for a, s in zip(times["against"],
                                                                  times["service"])]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
