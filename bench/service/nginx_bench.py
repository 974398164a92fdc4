#!/usr/bin/python3
"""The reference service beside nginx serving the same bytes, in one run.

    bench/service/nginx_bench.py [--service BUILD/service/orvanta-service] [--rounds 5]
                                 [--big-mib 1024] [--small-mib 16] [--parallel 64]
                                 [--only SCENARIO]...

Starts orvanta-service and nginx (Debian's nginx-light, sendfile on, its own configuration in a
temporary folder, stopped by its pid) on free loopback ports, and times with curl, alternating
which goes first in each round:
  - one download of a BIG file;
  - PARALLEL downloads of a SMALL file at once;
  - PARALLEL uploads of a SMALL file at once: multipart posts to the service, WebDAV PUTs to
    nginx (a figure only: the service also parses, hashes and indexes what it receives).
Prints, per scenario, each server's median seconds and the median ratio service / nginx with its
min and max, and the servers' CPU seconds (user + system) beside each other. Exit status 0 when
the download medians are within the bars (1.1x for one download, 1.2x for the parallel ones).
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BARS = {"one download": 1.1, "parallel downloads": 1.2}
NGINX_CONFIGURATION = """
worker_processes {workers};
daemon off;
master_process on;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {folder}/nginx-body;
    proxy_temp_path {folder}/nginx-proxy;
    fastcgi_temp_path {folder}/nginx-fastcgi;
    uwsgi_temp_path {folder}/nginx-uwsgi;
    scgi_temp_path {folder}/nginx-scgi;
    server {{
        listen 127.0.0.1:{port};
        root {folder}/nginx-root;
        location /dav/ {{
            dav_methods PUT;
            create_full_put_path on;
            client_max_body_size 0;
        }}
    }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if process.poll() is not None:
                break
            time.sleep(0.05)
    raise RuntimeError(what + " did not start")


def cpu_seconds(pid):
    """User and system seconds of a process and of its children that ended (nginx's workers
    are its children and live on, so they are summed one by one)."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0.0
    pids = [pid]
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
            pids += [int(child) for child in children.read().split()]
    except OSError:
        pass
    for one in pids:
        try:
            with open("/proc/%d/stat" % one) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            pass
    return total


def curl(transfers, parallel=1):
    """One curl process for every transfer, each a list of its own options and URL."""
    arguments = ["curl", "--silent", "--show-error"]
    if parallel > 1:
        arguments += ["--parallel", "--parallel-immediate", "--parallel-max", str(parallel)]
    for index, transfer in enumerate(transfers):
        arguments += ((["--next"] if index else []) + ["--silent", "--show-error", "--fail", "-o",
                                                        "/dev/null"] + transfer)
    finished = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
    if finished.returncode != 0:
        raise RuntimeError("curl failed: " + finished.stderr[-2000:])


def make_file(path, mib):
    with open(path, "wb") as out:
        block = os.urandom(1024 * 1024)
        for _ in range(mib):
            out.write(block)


class Service:
    name = "service"

    def __init__(self, executable, folder):
        self.port = free_port()
        self.folder = folder
        self.log = open(os.path.join(folder, "service.log"), "wb")
        self.process = subprocess.Popen(
            [executable, "--listen", "127.0.0.1:%d" % self.port, "--data-dir",
             os.path.join(folder, "service-data"), "--quiet", "--max-upload", str(8 << 30)],
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_port(self.port, self.process, "the service")
        self.base = "http://127.0.0.1:%d" % self.port

    def post_address(self):
        page = subprocess.run(["curl", "-s", self.base + "/upload_page.php"], check=True,
                              capture_output=True, text=True).stdout
        start = page.index("/upload.php?sid=")
        return self.base + page[start:start + len("/upload.php?sid=") + 10] + "&action=upload"

    def store(self, path):
        answer = subprocess.run(["curl", "-s", "-F", "upload[]=@" + path, self.post_address()],
                                check=True, capture_output=True, text=True).stdout
        marker = "set_download_links('"
        payload = answer[answer.index(marker) + len(marker):].split("'")[0]
        file_id, _, rest = payload.split(":", 2)
        return self.base + "/%s/download/%s" % (file_id, rest.split("|")[0])

    def uploads(self, path, count, round_number):
        return [["-F", "upload[]=@" + path, self.post_address()] for _ in range(count)]

    def stop(self):
        os.kill(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=60)
        self.log.close()


class Nginx:
    name = "nginx"

    def __init__(self, folder, workers):
        self.port = free_port()
        self.folder = folder
        os.makedirs(os.path.join(folder, "nginx-root", "dav"))
        configuration = os.path.join(folder, "nginx.conf")
        with open(configuration, "w") as out:
            out.write(NGINX_CONFIGURATION.format(folder=folder, port=self.port, workers=workers))
        user = ["-g", "user root;"] if os.geteuid() == 0 else []
        self.process = subprocess.Popen(["nginx", "-c", configuration, "-p", folder] + user,
                                        stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process, "nginx")
        self.base = "http://127.0.0.1:%d" % self.port

    def store(self, path):
        shutil.copy(path, os.path.join(self.folder, "nginx-root"))
        return self.base + "/" + os.path.basename(path)

    def uploads(self, path, count, round_number):
        return [["-T", path, self.base + "/dav/r%d-%d" % (round_number, index)]
                for index in range(count)]

    def stop(self):
        os.kill(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=60)


def timed(server, work):
    cpu = cpu_seconds(server.process.pid)
    start = time.monotonic()
    work()
    return time.monotonic() - start, cpu_seconds(server.process.pid) - cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "service", "orvanta-service"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--small-mib", type=int, default=16)
    parser.add_argument("--parallel", type=int, default=64)
    parser.add_argument("--nginx-workers", default="auto")
    parser.add_argument("--only", choices=["one download", "parallel downloads",
                                           "parallel uploads"], action="append",
                        help="run only this scenario (may be given again)")
    options = parser.parse_args()
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                 "scripts", "install-deps.sh"), "nginx-light"], check=True)

    folder = tempfile.mkdtemp(prefix="orvanta-nginx-bench-")
    servers = []
    try:
        big = os.path.join(folder, "big.bin")
        small = os.path.join(folder, "small.bin")
        make_file(big, options.big_mib)
        make_file(small, options.small_mib)
        servers = [Service(options.service, folder), Nginx(folder, options.nginx_workers)]
        links = {server.name: (server.store(big), server.store(small)) for server in servers}

        scenarios = {
            "one download": lambda server, round_number: (
                lambda: curl([[links[server.name][0]]])),
            "parallel downloads": lambda server, round_number: (
                lambda: curl([[links[server.name][1]]] * options.parallel, options.parallel)),
            "parallel uploads": lambda server, round_number: (
                lambda transfers=server.uploads(small, options.parallel, round_number):
                curl(transfers, options.parallel)),
        }
        scenarios = {name: make for name, make in scenarios.items()
                     if not options.only or name in options.only}
        results = {name: {"seconds": {s.name: [] for s in servers},
                          "cpu": {s.name: [] for s in servers}, "ratio": []}
                   for name in scenarios}
        for round_number in range(options.rounds):
            order = servers if round_number % 2 == 0 else list(reversed(servers))
            for name, make in scenarios.items():
                seconds = {}
                for server in order:
                    elapsed, cpu = timed(server, make(server, round_number))
                    seconds[server.name] = elapsed
                    results[name]["seconds"][server.name].append(elapsed)
                    results[name]["cpu"][server.name].append(cpu)
                results[name]["ratio"].append(seconds["service"] / seconds["nginx"])
                print("round %d %-18s service %.3f s  nginx %.3f s  ratio %.2f" % (
                    round_number + 1, name, seconds["service"], seconds["nginx"],
                    seconds["service"] / seconds["nginx"]), flush=True)
            shutil.rmtree(os.path.join(folder, "nginx-root", "dav"), ignore_errors=True)
            os.makedirs(os.path.join(folder, "nginx-root", "dav"))

        passed = True
        print()
        for name, result in results.items():
            ratios = result["ratio"]
            bar = BARS.get(name)
            verdict = "" if bar is None else (
                "  bar %.1fx: %s" % (bar, "met" if statistics.median(ratios) <= bar else "MISSED"))
            if bar is not None and statistics.median(ratios) > bar:
                passed = False
            print("%-18s service %.3f s  nginx %.3f s  ratio median %.2f (min %.2f, max %.2f)%s" % (
                name, statistics.median(result["seconds"]["service"]),
                statistics.median(result["seconds"]["nginx"]), statistics.median(ratios),
                min(ratios), max(ratios), verdict))
            print("%-18s CPU seconds: service %.2f  nginx %.2f (medians)" % (
                "", statistics.median(result["cpu"]["service"]),
                statistics.median(result["cpu"]["nginx"])))
        return 0 if passed else 1
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
