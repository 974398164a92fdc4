#!/usr/bin/env python3
"""Three nodes on Ceph's S3 gateway and PostgreSQL behind HAProxy, beside one node on its data
folder: CLIENTS parallel uploads of SIZE bytes each, then as many parallel downloads of them, on
both setups in turn within each round (the order alternating), for ROUNDS rounds. Prints each
round's times and the median ratio (cluster over one node) with min and max. The clients are curl
processes, so that the client is the same C program on both sides.

    python3 bench/cluster/cluster_bench.py --service build/service/orvanta-service \\
        [--rounds 5] [--clients 64] [--size-mib 16]

Starts the cluster with scripts/cluster.sh (as root) and stops it at the end. Between rounds each
setup's files are deleted again, so that the OSD's memory store does not fill up."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "cluster"))
import cluster as c  # noqa: E402


def parallel(commands):
    """Runs the commands at once; their standard outputs, and the seconds until the last ended."""
    started = time.monotonic()
    processes = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for command in commands]
    outputs = []
    for process in processes:
        out, err = process.communicate()
        if process.returncode != 0:
            raise RuntimeError(f"{' '.join(processes[0].args)}: {err.decode()}")
        outputs.append(out)
    return outputs, time.monotonic() - started


def round_trip(base, source, clients, size):
    paths = [c.upload_path(base) for _ in range(clients)]
    answers, upload_seconds = parallel(
        [["curl", "-sf", "-F", f"upload[]=@{source};filename=bench.bin", base + path]
         for path in paths])
    stored = [c.harvest(page) for page in answers]
    assert all(s and s[3] == size for s in stored), answers[0][:300]
    counts, download_seconds = parallel(
        [["curl", "-sf", "-o", "/dev/null", "-w", "%{size_download}",
          f"{base}/{s[0]}/download/{s[2]}"] for s in stored])
    assert all(int(count) == size for count in counts), counts
    return upload_seconds, download_seconds, [s[0] for s in stored]


def forget_cluster_files(cluster, ids):
    for identity in ids:
        status, _ = cluster.s3("DELETE", "/files/" + identity)
        assert status == 204, status
    cluster.sql("DELETE FROM files WHERE id = ANY(string_to_array(:'v0', ','))", ",".join(ids))


def forget_local_files(data, ids):
    for identity in ids:
        os.remove(os.path.join(data, "store", identity))


def summary(name, ratios):
    return (f"{name}: cluster/one node median {statistics.median(ratios):.2f} "
            f"(min {min(ratios):.2f}, max {max(ratios):.2f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--size-mib", type=int, default=16)
    options = parser.parse_args()
    size = options.size_mib << 20

    work = tempfile.mkdtemp(prefix="cluster-bench.")
    os.chmod(work, 0o755)  # PostgreSQL runs as its own user inside
    state = os.path.join(work, "cluster")
    script = os.path.join(HERE, "..", "..", "scripts", "cluster.sh")
    local = None
    try:
        subprocess.run(["bash", script, "start", "--state", state, "--service", options.service],
                       check=True, stdout=subprocess.DEVNULL)
        cluster = c.Cluster(state)
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as out:
            out.write(os.urandom(size))
        data = os.path.join(work, "local")
        port = c.free_port()
        local_url = f"http://127.0.0.1:{port}"
        local = subprocess.Popen([options.service, "--listen", f"127.0.0.1:{port}", "--data-dir",
                                  data, "--quiet"], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                if c.get(local_url, "/upload_page.php")[0] == 200:
                    break
            except OSError:
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.1)

        up_ratios, down_ratios = [], []
        print(f"{options.clients} clients, {options.size_mib} MiB each; seconds for all of them")
        for number in range(options.rounds):
            times = {}
            order = ("one node", "cluster") if number % 2 == 0 else ("cluster", "one node")
            for setup in order:
                base = local_url if setup == "one node" else cluster.proxy
                up, down, ids = round_trip(base, source, options.clients, size)
                times[setup] = (up, down)
                if setup == "one node":
                    forget_local_files(data, ids)
                else:
                    forget_cluster_files(cluster, ids)
            up_ratios.append(times["cluster"][0] / times["one node"][0])
            down_ratios.append(times["cluster"][1] / times["one node"][1])
            print(f"round {number + 1}: upload one node {times['one node'][0]:.2f} cluster "
                  f"{times['cluster'][0]:.2f}; download one node {times['one node'][1]:.2f} "
                  f"cluster {times['cluster'][1]:.2f}", flush=True)
        print(summary("upload", up_ratios))
        print(summary("download", down_ratios))
    finally:
        if local:
            local.terminate()
            local.wait()
        if os.path.exists(os.path.join(state, "pids")):
            subprocess.run(["bash", script, "stop", state], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
