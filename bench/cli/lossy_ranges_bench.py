#!/usr/bin/python3
"""`orvanta download` over a long, lossy link beside curl, wget and aria2c; and an upload beside
`curl -F`.

    bench/cli/lossy_ranges_bench.py [--build BUILD] [--rounds 5] [--link RTT:LOSS:MIB]...
                                    [--server nginx] [--server service] [--no-upload]
                                    [--sender-default cubic] [--service-option OPT]...
                                    [--tool TOOL]...

Needs root. The link is bench/service/lossy_link_bench.py's (two network namespaces, vde2's
wirefilter for the delay, nftables for the loss: this kernel has no netem); here the loss is
dropped both ways, so that an upload meets it as a download does. Both namespaces default to
SENDER-DEFAULT (--sender-default, cubic), allowed for the moment it is set where the kernel's
net.ipv4.tcp_allowed_congestion_control does not list it; orvanta-service asks for BBR on its
connections unless given --service-option=--no-bbr, and `orvanta upload` asks for it as a sender. One file of MIB MiB of random bytes is served by nginx-light and by orvanta-service, and
for each server and each link (default: 50 ms with 1% loss and 16 MiB, 200 ms with 0.5% loss and
8 MiB) every round fetches it once with each of

    curl -o FILE            wget -O FILE            aria2c -x 8 -s 8      aria2c -x 8 -s 8 -k 1M
    orvanta download -x 8   orvanta download (its defaults)

(--tool names a subset) the order reversed each other round; then (service only) uploads it with `curl -F` (the upload
page fetched first, as a browser does) and with `orvanta upload`, in turn. aria2c's default
--min-split-size of 20 MiB keeps a smaller file on one connection, so the run with -k 1M is
printed beside it. Prints every round and, per link and server, each tool's median seconds with
min and max, and the median ratios with min and max. Bars: orvanta -x 8 at most 1.0x aria2c -x 8
-s 8, and orvanta's defaults at most 0.5x curl; exit status 0 when every bar holds.
"""

import argparse
import base64
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")


def load_link_module():
    """bench/service/lossy_link_bench.py, whose link this benchmark shares."""
    path = os.path.join(ROOT, "bench", "service", "lossy_link_bench.py")
    found = importlib.util.spec_from_file_location("lossy_link_bench", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


lossy = load_link_module()
TOOLS = ["curl", "wget", "aria2c -x 8 -s 8", "aria2c -x 8 -s 8 -k 1M", "orvanta -x 8",
         "orvanta"]
BARS = [("orvanta -x 8", "aria2c -x 8 -s 8", 1.0), ("orvanta", "curl", 0.5)]


class BothWays(lossy.Link):
    """The shared link, its loss dropped in the servers' namespace as well."""

    def __init__(self, folder):
        super().__init__(folder)
        lossy.run("ip", "netns", "exec", self.server, "nft", "add", "table", "inet", "lossy")
        lossy.run("ip", "netns", "exec", self.server, "nft", "add", "chain", "inet", "lossy", "in",
                  "{ type filter hook input priority 0; }")

    def shape(self, round_trip_ms, loss_percent):
        super().shape(round_trip_ms, loss_percent)
        lossy.run("ip", "netns", "exec", self.server, "nft", "flush", "chain", "inet", "lossy",
                  "in")
        lossy.run("ip", "netns", "exec", self.server, "nft", "add", "rule", "inet", "lossy", "in",
                  "ip", "saddr", lossy.CLIENT_ADDRESS, "numgen", "random", "mod", "1000", "<",
                  str(int(loss_percent * 10)), "drop")

    def timed(self, arguments, what):
        """Seconds the command took in the client's namespace; it must succeed."""
        started = time.monotonic()
        finished = subprocess.run(["ip", "netns", "exec", self.client] + arguments,
                                  capture_output=True, text=True, timeout=1800)
        seconds = time.monotonic() - started
        if finished.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (what, finished.returncode,
                                                       finished.stderr[-2000:]))
        return seconds


ALLOWED = "/proc/sys/net/ipv4/tcp_allowed_congestion_control"


def set_sender_default(namespace, name):
    """A namespace may default only to an allowed congestion control: the name is allowed for
    the moment it is set, and the list put back at once (the default stays)."""
    with open(ALLOWED) as text:
        allowed = text.read().strip()
    widened = name not in allowed.split()
    if widened:
        with open(ALLOWED, "w") as out:
            out.write(allowed + " " + name)
    try:
        lossy.run("ip", "netns", "exec", namespace, "sysctl", "-q",
                  "net.ipv4.tcp_congestion_control=" + name)
    finally:
        if widened:
            with open(ALLOWED, "w") as out:
                out.write(allowed)


def unpadded(text):
    return base64.b64encode(text.encode()).decode().rstrip("=")


def hashcode(url, name):
    """The two lines of a pair: link and name, each encoded twice."""
    return unpadded(unpadded(url)) + "\n" + unpadded(unpadded(name)) + "\n"


def download_commands(orvanta, url, name, folder, code):
    """Each tool's command fetching url into folder/name, after the folder is emptied; orvanta's
    hashcode written to code."""
    target = os.path.join(folder, name)
    with open(code, "w") as out:
        out.write(hashcode(url, name))
    aria = ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "-d", folder,
            "-o", name, "-x", "8", "-s", "8"]
    orvanta_download = [orvanta, "download", "-q", "--force", "-d", folder]
    return {
        "curl": ["curl", "--silent", "--show-error", "--fail", "-o", target, url],
        "wget": ["wget", "-q", "-O", target, url],
        "aria2c -x 8 -s 8": aria + [url],
        "aria2c -x 8 -s 8 -k 1M": aria + ["-k", "1M", url],
        "orvanta -x 8": orvanta_download + ["-x", "8", code],
        "orvanta": orvanta_download + [code],
    }


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def upload_with_curl(link, base, payload):
    """The upload page, then the post, as a browser sends them: seconds for both."""
    started = time.monotonic()
    page_path = os.path.join(link.folder, "page.html")
    link.fetch(base + "/upload_page.php", output=page_path)
    with open(page_path) as text:
        page = text.read()
    start = page.index("/upload.php?sid=")
    link.fetch(base + page[start:start + len("/upload.php?sid=") + 10] + "&action=upload",
               form=payload)
    return time.monotonic() - started


def measure(link, options, urls, payload, name):
    """Every round of one link: the downloads per server, then the uploads."""
    tools = options.tool or TOOLS
    seconds = {server: {tool: [] for tool in tools} for server in urls}
    uploads = {"curl -F": [], "orvanta upload": []}
    folder = os.path.join(link.folder, "got")
    base = "http://%s:%d" % (lossy.SERVER_ADDRESS, lossy.SERVICE_PORT)
    for number in range(options.rounds):
        order = tools if number % 2 == 0 else list(reversed(tools))
        for server, url in urls.items():
            commands = download_commands(options.orvanta, url, name, folder, os.path.join(
                link.folder, "hashcode-%s-%s.txt" % (server, name)))
            line = []
            for tool in order:
                fresh(folder)
                took = link.timed(commands[tool], tool)
                if os.path.getsize(os.path.join(folder, name)) != os.path.getsize(payload):
                    raise RuntimeError(tool + " left a file of another size")
                seconds[server][tool].append(took)
                line.append("%s %.1f s" % (tool, took))
            print("round %d, %s: %s" % (number + 1, server, ", ".join(line)), flush=True)
        if options.upload:
            turns = [("curl -F", lambda: upload_with_curl(link, base, payload)),
                     ("orvanta upload", lambda: link.timed(
                         [options.orvanta, "upload", "-q", "--service", base, payload],
                         "orvanta upload"))]
            for tool, upload in (turns if number % 2 == 0 else list(reversed(turns))):
                uploads[tool].append(upload())
            print("round %d, upload: curl -F %.1f s, orvanta upload %.1f s" % (
                number + 1, uploads["curl -F"][-1], uploads["orvanta upload"][-1]), flush=True)
    return seconds, uploads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--link", action="append", default=[],
                        help="RTT_MS:LOSS_PERCENT:MIB (default: 50:1:16 and 200:0.5:8)")
    parser.add_argument("--server", action="append", default=[], choices=["nginx", "service"])
    parser.add_argument("--no-upload", dest="upload", action="store_false")
    parser.add_argument("--sender-default", default="cubic")
    parser.add_argument("--service-option", action="append", default=[])
    parser.add_argument("--tool", action="append", default=[], choices=TOOLS)
    options = parser.parse_args()
    options.orvanta = os.path.abspath(os.path.join(options.build, "src", "cli", "orvanta"))
    service_program = os.path.abspath(os.path.join(options.build, "service", "orvanta-service"))
    links = [tuple(float(part) for part in text.split(":"))
             for text in (options.link or ["50:1:16", "200:0.5:8"])]
    servers = options.server or ["nginx", "service"]
    if os.geteuid() != 0:
        print("lossy_ranges_bench.py needs root for its network namespaces", file=sys.stderr)
        return 2
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "--bench"], check=True)
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg(), flush=True)

    folder = tempfile.mkdtemp(prefix="orvanta-lossy-ranges-")
    os.chmod(folder, 0o755)
    link = None
    failed = False
    summary = []
    try:
        link = BothWays(folder)
        # Both ends: the client sends the bulk of an upload.
        for namespace in (link.server, link.client):
            set_sender_default(namespace, options.sender_default)
        link.shape(2, 0)
        os.makedirs(os.path.join(folder, "nginx-root"))
        with open(os.path.join(folder, "nginx-root", "ready.txt"), "w") as out:
            out.write("ready\n")
        with open(os.path.join(folder, "nginx.conf"), "w") as out:
            out.write(lossy.NGINX_CONFIGURATION.format(folder=folder, address=lossy.SERVER_ADDRESS,
                                                       port=lossy.NGINX_PORT))
        log = open(os.path.join(folder, "service.log"), "wb")
        service = link.start([service_program, "--listen", "%s:%d" % (
            lossy.SERVER_ADDRESS, lossy.SERVICE_PORT), "--data-dir",
            os.path.join(folder, "service-data"), "--quiet"] + options.service_option, stdout=log,
            stderr=subprocess.STDOUT)
        nginx = link.start(["nginx", "-c", os.path.join(folder, "nginx.conf"), "-p", folder, "-g",
                            "user root;"], stderr=subprocess.DEVNULL)
        link.wait_for("http://%s:%d/upload_page.php" % (lossy.SERVER_ADDRESS, lossy.SERVICE_PORT),
                      service)
        link.wait_for("http://%s:%d/ready.txt" % (lossy.SERVER_ADDRESS, lossy.NGINX_PORT), nginx)
        for round_trip, loss, mib in links:
            name = "payload-%d.bin" % int(mib)
            payload = os.path.join(folder, "nginx-root", name)
            with open(payload, "wb") as out:
                out.write(os.urandom(int(mib * (1 << 20))))
            link.shape(2, 0)
            urls = {}
            if "nginx" in servers:
                urls["nginx"] = "http://%s:%d/%s" % (lossy.SERVER_ADDRESS, lossy.NGINX_PORT, name)
            if "service" in servers:
                urls["service"] = lossy.store_in_service(link, payload)
            link.shape(int(round_trip), loss)
            print("\n%d ms, %.1f%% loss, %d MiB" % (round_trip, loss, mib), flush=True)
            seconds, uploads = measure(link, options, urls, payload, name)
            title = "%d ms, %.1f%% loss, %d MiB" % (round_trip, loss, mib)
            for server, tools in seconds.items():
                summary.append("%s, %s, seconds: %s" % (title, server, "; ".join(
                    "%s %s" % (tool, spread(values)) for tool, values in tools.items())))
                for tool, peer, bar in BARS:
                    if tool not in tools or peer not in tools:
                        continue
                    ratios = [a / b for a, b in zip(tools[tool], tools[peer])]
                    held = statistics.median(ratios) <= bar
                    failed = failed or not held
                    summary.append("  %s / %s: %s (bar %.1f: %s)" % (
                        tool, peer, spread(ratios), bar, "met" if held else "missed"))
                if "orvanta -x 8" in tools and "aria2c -x 8 -s 8 -k 1M" in tools:
                    ratios = [a / b for a, b in zip(tools["orvanta -x 8"],
                                                    tools["aria2c -x 8 -s 8 -k 1M"])]
                    summary.append("  orvanta -x 8 / aria2c -x 8 -s 8 -k 1M: %s" % spread(ratios))
            if options.upload:
                ratios = [a / b for a, b in zip(uploads["orvanta upload"], uploads["curl -F"])]
                summary.append("%s, upload to the service: curl -F %s s; orvanta upload %s s; "
                               "ratio %s" % (title, spread(uploads["curl -F"]),
                                             spread(uploads["orvanta upload"]), spread(ratios)))
        print()
        print("\n".join(summary))
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
        return 1 if failed else 0
    finally:
        if link:
            link.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
