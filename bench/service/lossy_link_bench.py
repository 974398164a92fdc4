#!/usr/bin/python3
"""Downloads over a long, lossy link: the reference service beside nginx with its defaults.

    bench/service/lossy_link_bench.py [--service BUILD/service/orvanta-service] [--rounds 5]
                                      [--mib 4] [--sender-default reno] [--service-option OPT]...

Needs root. Builds a link between two network namespaces of its own: each holds a tap device on a
vde_switch, the two switches joined by vde2's wirefilter, which delays each direction by half the
round trip (this kernel has no netem); nftables in the client's namespace drops the given share of
the packets coming from the servers. The servers' namespace gets SENDER-DEFAULT as its default
congestion control, standing for a kernel whose default is not BBR (a namespace may only default
to one of net.ipv4.tcp_allowed_congestion_control). orvanta-service and nginx-light both run in
the servers' namespace, and curl in the client's downloads the same MIB MiB file from each,
alternating which goes first, for each link: 50 ms with 1% loss and 200 ms with 0.5% loss. Prints
every round and per link the median ratio service / nginx with its min and max (below 1: the
service is faster), and the load average. Exit status 0 when the service is not slower on any
link.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LINKS = [(50, 1.0), (200, 0.5)]  # round trip in ms, loss in percent
SERVER_ADDRESS = "10.77.0.1"
CLIENT_ADDRESS = "10.77.0.2"
SERVICE_PORT = 8642
NGINX_PORT = 8080
NGINX_CONFIGURATION = """
worker_processes 2;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    client_body_temp_path {folder}/nginx-body;
    proxy_temp_path {folder}/nginx-proxy;
    fastcgi_temp_path {folder}/nginx-fastcgi;
    uwsgi_temp_path {folder}/nginx-uwsgi;
    scgi_temp_path {folder}/nginx-scgi;
    server {{
        listen {address}:{port};
        root {folder}/nginx-root;
    }}
}}
"""


def run(*arguments):
    subprocess.run(arguments, check=True)


class Link:
    """Two namespaces joined through wirefilter; every process it starts is stopped by its pid."""

    def __init__(self, folder):
        self.folder = folder
        suffix = str(os.getpid())
        self.server, self.client = "orvsrv" + suffix, "orvcli" + suffix
        self.pids = []
        self.wirefilter = None
        for namespace in (self.server, self.client):
            run("ip", "netns", "add", namespace)
        for index, (namespace, address) in enumerate(
                [(self.server, SERVER_ADDRESS), (self.client, CLIENT_ADDRESS)]):
            socket_path = os.path.join(folder, "switch%d" % index)
            pid_file = socket_path + ".pid"
            run("ip", "netns", "exec", namespace, "vde_switch", "-t", "tap0", "-s", socket_path,
                "-d", "-p", pid_file)
            self.pids.append(self.read_pid(pid_file))
            run("ip", "-n", namespace, "addr", "add", address + "/24", "dev", "tap0")
            run("ip", "-n", namespace, "link", "set", "tap0", "up")
            run("ip", "-n", namespace, "link", "set", "lo", "up")
        run("ip", "netns", "exec", self.client, "nft", "add", "table", "inet", "lossy")
        run("ip", "netns", "exec", self.client, "nft", "add", "chain", "inet", "lossy", "in",
            "{ type filter hook input priority 0; }")

    @staticmethod
    def read_pid(path):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open(path) as text:
                    return int(text.read())
            except (OSError, ValueError):
                time.sleep(0.05)
        raise RuntimeError("no pid in " + path)

    def shape(self, round_trip_ms, loss_percent):
        pid_file = os.path.join(self.folder, "wirefilter.pid")
        if self.wirefilter:
            os.kill(self.wirefilter, signal.SIGTERM)
            self.pids.remove(self.wirefilter)
            while os.path.exists("/proc/%d" % self.wirefilter) or os.path.exists(pid_file):
                time.sleep(0.05)
        run("wirefilter", "-v", "%s:%s" % (os.path.join(self.folder, "switch0"),
                                            os.path.join(self.folder, "switch1")),
            "-d", str(round_trip_ms // 2), "--daemon", "--pidfile", pid_file)
        self.wirefilter = self.read_pid(pid_file)
        self.pids.append(self.wirefilter)
        run("ip", "netns", "exec", self.client, "nft", "flush", "chain", "inet", "lossy", "in")
        run("ip", "netns", "exec", self.client, "nft", "add", "rule", "inet", "lossy", "in", "ip",
            "saddr", SERVER_ADDRESS, "numgen", "random", "mod", "1000", "<",
            str(int(loss_percent * 10)), "drop")

    def start(self, arguments, **keywords):
        process = subprocess.Popen(["ip", "netns", "exec", self.server] + arguments, **keywords)
        self.pids.append(process.pid)
        return process

    def fetch(self, url, output="/dev/null", form=None):
        arguments = ["ip", "netns", "exec", self.client, "curl", "--silent", "--show-error",
                     "--fail", "-o", output, "-w", "%{time_total}"]
        arguments += ["-F", "upload[]=@" + form] if form else []
        finished = subprocess.run(arguments + [url], capture_output=True, text=True)
        if finished.returncode != 0:
            raise RuntimeError("curl failed on %s: %s" % (url, finished.stderr))
        return float(finished.stdout)

    def wait_for(self, url, process):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if process.poll() is not None:
                break
            try:
                self.fetch(url)
                return
            except RuntimeError:
                time.sleep(0.1)
        raise RuntimeError(url + " did not answer")

    def close(self):
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        time.sleep(0.3)
        for namespace in (self.server, self.client):
            subprocess.run(["ip", "netns", "del", namespace])


def store_in_service(link, path):
    page_path = os.path.join(link.folder, "page.html")
    base = "http://%s:%d" % (SERVER_ADDRESS, SERVICE_PORT)
    link.fetch(base + "/upload_page.php", output=page_path)
    with open(page_path) as text:
        page = text.read()
    start = page.index("/upload.php?sid=")
    answer_path = os.path.join(link.folder, "answer.html")
    link.fetch(base + page[start:start + len("/upload.php?sid=") + 10] + "&action=upload",
               output=answer_path, form=path)
    with open(answer_path) as text:
        answer = text.read()
    marker = "set_download_links('"
    payload = answer[answer.index(marker) + len(marker):].split("'")[0]
    file_id, _, rest = payload.split(":", 2)
    return base + "/%s/download/%s" % (file_id, rest.split("|")[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "service", "orvanta-service"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=4)
    parser.add_argument("--sender-default", default="reno")
    parser.add_argument("--service-option", action="append", default=[])
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("lossy_link_bench.py needs root for its network namespaces", file=sys.stderr)
        return 2
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                 "scripts", "install-deps.sh"), "nginx-light", "vde2", "nftables",
                    "curl"], check=True)
    with open("/proc/sys/net/ipv4/tcp_allowed_congestion_control") as text:
        print("allowed congestion control: " + text.read().strip())
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg(), flush=True)

    folder = tempfile.mkdtemp(prefix="orvanta-lossy-bench-")
    os.chmod(folder, 0o755)
    link = None
    try:
        link = Link(folder)
        run("ip", "netns", "exec", link.server, "sysctl", "-q",
            "net.ipv4.tcp_congestion_control=" + options.sender_default)
        link.shape(2, 0)
        os.makedirs(os.path.join(folder, "nginx-root"))
        payload = os.path.join(folder, "nginx-root", "payload.bin")
        with open(payload, "wb") as out:
            out.write(os.urandom(options.mib << 20))
        with open(os.path.join(folder, "nginx.conf"), "w") as out:
            out.write(NGINX_CONFIGURATION.format(folder=folder, address=SERVER_ADDRESS,
                                                 port=NGINX_PORT))
        log = open(os.path.join(folder, "service.log"), "wb")
        service = link.start([options.service, "--listen", "%s:%d" % (SERVER_ADDRESS, SERVICE_PORT),
                              "--data-dir", os.path.join(folder, "service-data"), "--quiet"] +
                             options.service_option, stdout=log, stderr=subprocess.STDOUT)
        user = ["-g", "user root;"]
        nginx = link.start(["nginx", "-c", os.path.join(folder, "nginx.conf"), "-p", folder] + user,
                           stderr=subprocess.DEVNULL)
        nginx_url = "http://%s:%d/payload.bin" % (SERVER_ADDRESS, NGINX_PORT)
        link.wait_for("http://%s:%d/upload_page.php" % (SERVER_ADDRESS, SERVICE_PORT), service)
        link.wait_for(nginx_url, nginx)
        urls = {"service": store_in_service(link, payload), "nginx": nginx_url}

        slower = False
        summary = []
        for round_trip, loss in LINKS:
            link.shape(round_trip, loss)
            ratios = []
            for round_number in range(options.rounds):
                order = ["service", "nginx"] if round_number % 2 == 0 else ["nginx", "service"]
                seconds = {name: link.fetch(urls[name]) for name in order}
                ratios.append(seconds["service"] / seconds["nginx"])
                print("%d ms, %.1f%% loss, round %d: service %.2f s  nginx %.2f s  ratio %.3f" % (
                    round_trip, loss, round_number + 1, seconds["service"], seconds["nginx"],
                    ratios[-1]), flush=True)
            slower = slower or statistics.median(ratios) > 1.0
            summary.append("%d ms, %.1f%% loss: ratio median %.3f (min %.3f, max %.3f)" % (
                round_trip, loss, statistics.median(ratios), min(ratios), max(ratios)))
        print()
        print("\n".join(summary))
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
        return 1 if slower else 0
    finally:
        if link:
            link.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
