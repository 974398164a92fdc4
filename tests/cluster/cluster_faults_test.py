"""The cluster's peers failing under the nodes: the object store or the database restarted,
stalled or unreachable. Every upload ends confirmed and whole, or refused with a 5xx; nothing is
half-visible; the nodes come back by themselves."""

import concurrent.futures
import functools
import hashlib
import http.client
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import cluster as c

STATE = sys.argv.pop(1)
CLUSTER = c.Cluster(STATE)
MiB = 1 << 20


def payload(size, seed):
    block = hashlib.sha256(seed.encode()).digest() * 2048
    return (block * (size // len(block) + 1))[:size]


def pid_of(daemon):
    for line in subprocess.run(["bash", CLUSTER.script, "status", STATE], capture_output=True,
                               text=True).stdout.splitlines():
        name, pid, _ = line.split()
        if name == daemon:
            return int(pid)
    raise LookupError(daemon)


def wait_until(check, seconds=60):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting")
        time.sleep(0.2)


def settled_get(path):
    """A GET through the proxy once no node answers it with a 5xx: after a peer comes back, a
    node may still fail a request or two before it notices."""
    answer = None

    def answered():
        nonlocal answer
        try:
            answer = c.get(CLUSTER.proxy, path)
        except OSError:
            return False
        return answer[0] < 500

    wait_until(answered)
    return answer


class HeldPost:
    """A post whose session the node has taken (it said `100 Continue`) and whose body is all
    sent but its last bytes: what ends it waits for finish()."""

    TAIL = 64

    def __init__(self, base, name, data):
        self.body = c.client_body(name, data)
        parts = urllib.parse.urlsplit(base)
        self.link = socket.create_connection((parts.hostname, parts.port), timeout=120)
        self.link.sendall((f"POST {c.upload_path(base)} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                           f"Content-Type: multipart/form-data; boundary={c.BOUNDARY}\r\n"
                           f"Content-Length: {len(self.body)}\r\nExpect: 100-continue\r\n"
                           "Connection: close\r\n\r\n").encode())
        go_ahead = b""
        while b"\r\n\r\n" not in go_ahead:
            more = self.link.recv(65536)
            assert more, go_ahead
            go_ahead += more
        assert go_ahead.startswith(b"HTTP/1.1 100"), go_ahead
        self.link.sendall(self.body[:-self.TAIL])

    def finish(self):
        """The last bytes, then the status and the page."""
        with self.link:
            self.link.sendall(self.body[-self.TAIL:])
            answer = b""
            while more := self.link.recv(65536):
                answer += more
        head, _, page = answer.partition(b"\r\n\r\n")
        return int(head.split()[1]), page


def timed_get(base, path):
    started = time.monotonic()
    status, page, _ = c.get(base, path)
    return status, page, time.monotonic() - started


class PeerFaults(unittest.TestCase):
    def uploads_during(self, fault, count=8, size=20 * MiB, fault_first=False):
        """Uploads through every node while `fault` runs (from the start when `fault_first`,
        else once the uploads are on their way); checks each outcome and returns how many were
        confirmed and how many refused."""
        files = [payload(size + i, f"{fault.__name__}-{i}-{time.time()}") for i in range(count)]
        paths = [c.upload_path(CLUSTER.nodes[i % 3]) for i in range(count)]

        def send(i):
            try:
                return c.post(CLUSTER.nodes[i % 3], paths[i], f"fault-{i}.bin", files[i])
            except OSError as error:
                return None, str(error).encode()

        faulting = threading.Thread(target=fault)
        if fault_first:
            faulting.start()
            time.sleep(0.5)
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            answers = pool.map(send, range(count))
            if not fault_first:
                time.sleep(0.3)
                faulting.start()
            answers = list(answers)
        faulting.join()
        confirmed = refused = 0
        for i, (status, page) in enumerate(answers):
            if status == 200:
                identity, _, name, _ = c.harvest(page)
                status, body, _ = settled_get(f"/{identity}/download/{name}")
                self.assertEqual((status, hashlib.sha256(body).digest()),
                                 (200, hashlib.sha256(files[i]).digest()))
                confirmed += 1
            else:
                self.assertIsNotNone(status, page)
                self.assertTrue(500 <= status < 600, (status, page))
                self.assertIsNone(c.harvest(page))
                refused += 1
        print(f"{fault.__name__}: {confirmed} confirmed, {refused} refused", file=sys.stderr)
        return confirmed, refused

    def healthy(self, target=None):
        try:
            c.upload(target or CLUSTER.proxy, "after.bin", b"the nodes are back")
            return True
        except (AssertionError, OSError):
            return False

    def assert_recovered(self):
        wait_until(self.healthy)
        for node in CLUSTER.nodes:
            # One node may still be in a retry's pause when another already serves again.
            wait_until(lambda: self.healthy(node))
            data = payload(9 * MiB, "recovered" + node)
            stored = c.upload(node, "recovered.bin", data)
            self.assertEqual(c.download(node, stored)[1], data)

    def assert_nothing_half_visible(self):
        for identity, size, digest, name in CLUSTER.stored_rows():
            status, body, _ = settled_get(f"/{identity}/download/{name}")
            self.assertEqual((status, len(body), hashlib.sha256(body).hexdigest()),
                             (200, int(size), digest))

    def test_store_restarted_mid_upload(self):
        # The parts in flight are sent again once the gateway is back (measured: 36 of 40
        # confirmed over five restarts, 3 of 24 over three without the retries).
        confirmed, _ = self.uploads_during(lambda: CLUSTER.restart("radosgw"))
        self.assertGreaterEqual(confirmed, 4)
        self.assert_recovered()
        self.assert_nothing_half_visible()

    def test_uploads_begun_while_the_store_is_down_are_stored_once_it_is_back(self):
        """The gateway killed, a file of two parts posted to each node while it is down, and the
        gateway started again a second later: every step of each multipart upload, its start
        and its completion too, waits for the store within the node's retries, and each file is
        stored whole."""
        wait_until(self.healthy)
        files = [payload(9 * MiB, f"down-{i}-{time.time()}") for i in range(len(CLUSTER.nodes))]
        paths = [c.upload_path(node) for node in CLUSTER.nodes]
        gateway = pid_of("radosgw")
        os.kill(gateway, signal.SIGKILL)

        def gone():
            try:
                os.kill(gateway, 0)
                return False
            except ProcessLookupError:
                return True

        wait_until(gone)

        def send(i):
            return c.post(CLUSTER.nodes[i], paths[i], f"down-{i}.bin", files[i])

        with concurrent.futures.ThreadPoolExecutor(len(files)) as pool:
            answers = pool.map(send, range(len(files)))
            time.sleep(1)  # each node has been refused the start of its upload by then
            CLUSTER.restart("radosgw")
            answers = list(answers)
        for node, data, (status, page) in zip(CLUSTER.nodes, files, answers):
            self.assertEqual(status, 200, page)
            self.assertEqual(c.download(node, c.harvest(page))[:2], (200, data))

    def test_downloads_across_a_store_restart_end_whole(self):
        """The gateway killed and started again under downloads: those past their first MiB
        (held there by their readers, so that the nodes' requests to the store are cut midway)
        and those asked for while it is down all end whole."""
        wait_until(self.healthy)
        data = payload(64 * MiB, f"across-{time.time()}")
        stored = c.upload(CLUSTER.nodes[0], "across.bin", data)
        path = f"/{stored[0]}/download/{stored[2]}"
        count = 6
        begun = threading.Barrier(count + 1, timeout=120)
        killed = threading.Event()

        def midway(i):
            link = c.connection(CLUSTER.nodes[i % 3])
            try:
                link.request("GET", path)
                answer = link.getresponse()
                head = answer.read(MiB)
                begun.wait()
                killed.wait(120)
                return answer.status, hashlib.sha256(head + answer.read()).digest()
            except (OSError, http.client.HTTPException) as error:
                return None, str(error)
            finally:
                link.close()

        def fresh(i):
            try:
                status, body, _ = c.get(CLUSTER.nodes[i % 3], path)
                return status, hashlib.sha256(body).digest()
            except OSError as error:
                return None, str(error)

        with concurrent.futures.ThreadPoolExecutor(2 * count) as pool:
            held = [pool.submit(midway, i) for i in range(count)]
            begun.wait()
            CLUSTER.restart("radosgw")  # returns once killed, before the new one answers
            killed.set()
            asked = [pool.submit(fresh, i) for i in range(count)]
            answers = [future.result() for future in held + asked]
        self.assertEqual(answers, [(200, hashlib.sha256(data).digest())] * (2 * count))

    def test_database_restarted_mid_upload(self):
        self.uploads_during(lambda: CLUSTER.restart("postgres"))
        self.assert_recovered()
        self.assert_nothing_half_visible()

    def test_posts_refused_in_a_database_restart_leave_nothing_stored(self):
        """Posts of three files each (one sent in parts) while PostgreSQL restarts: a post
        answered 200 has all its files, one answered otherwise has none, neither a row nor an
        object nor an open multipart upload, whichever step the restart broke."""
        def files_of(post):
            return [(f"all-{post}-{i}.bin", payload(size, f"all-{post}-{i}-{time.time()}"))
                    for i, size in enumerate((1 * MiB, 9 * MiB, 300 * 1024))]

        def stored_ids():
            return {key.decode().removeprefix("files/") for key in CLUSTER.stored_keys()
                    if key.startswith(b"files/")}

        wait_until(self.healthy)
        rows_before = {row[0] for row in CLUSTER.stored_rows()}
        objects_before = stored_ids()
        uploads_before = set(CLUSTER.open_multipart_uploads())
        refused = confirmed = 0
        kept = set()
        for attempt in range(4):
            count = 12
            posts = [files_of(f"{attempt}-{i}") for i in range(count)]
            paths = [c.upload_path(CLUSTER.nodes[i % 3]) for i in range(count)]

            def send(i):
                try:
                    return c.post_body(CLUSTER.nodes[i % 3], paths[i], c.form_body(posts[i]))
                except OSError as error:
                    return None, str(error).encode()

            restarting = threading.Thread(target=lambda: CLUSTER.restart("postgres"))
            with concurrent.futures.ThreadPoolExecutor(count) as pool:
                answers = pool.map(send, range(count))
                time.sleep(0.2)
                restarting.start()
                answers = list(answers)
            restarting.join()
            for status, page in answers:
                if status == 200:
                    ids = c.harvest_all(page)
                    self.assertEqual(len(ids), 3, page)
                    kept.update(ids)
                    confirmed += 1
                else:
                    # None: a refusal sent before the body, which ends the connection while this
                    # client still writes, so that it sees the closed pipe instead.
                    self.assertTrue(status is None or 500 <= status < 600, (status, page))
                    self.assertEqual(c.harvest_all(page), [], page)
                    refused += 1
            if refused:
                break
        print(f"posts in a database restart: {confirmed} confirmed, {refused} refused",
              file=sys.stderr)
        self.assertGreater(refused, 0, "no post was refused: the restart came too late")
        wait_until(self.healthy)
        rows = CLUSTER.stored_rows()
        probes = {row[0] for row in rows if row[3] == "after.bin"}
        self.assertEqual({row[0] for row in rows} - rows_before - probes, kept)
        self.assertEqual(stored_ids() - objects_before - probes, kept)
        self.assertEqual(set(CLUSTER.open_multipart_uploads()) - uploads_before, set())

    def test_full_store_answers_507_saying_so_and_at_once_after_the_first(self):
        """Ceph full (its full ratio set below what the OSD holds) pauses every write while it
        still answers reads: the first upload is told 507 once its write stalls, the next ones
        at once, and uploads go through again once the store has room."""
        conf = CLUSTER.env["CLUSTER_CEPH_CONF"]

        def ceph(*arguments):
            return subprocess.run(["ceph", "-c", conf, "--connect-timeout", "10", *arguments],
                                  capture_output=True, text=True, timeout=60, check=True).stdout

        def ratios(nearfull, backfillfull, full):
            ceph("osd", "set-nearfull-ratio", nearfull)
            ceph("osd", "set-backfillfull-ratio", backfillfull)
            ceph("osd", "set-full-ratio", full)

        def takes_writes():
            return CLUSTER.s3("PUT", "/full-probe", b"probe", max_time=2)[0] == 200

        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        try:
            ratios("0.000001", "0.000002", "0.000003")
            # Once the gateway has the new map: it pauses writes from then on.
            wait_until(lambda: not takes_writes())
            for name, size, within in (("full.bin", 1 * MiB, 40), ("multipart.bin", 20 * MiB, 40),
                                       ("again.bin", 1 * MiB, 3)):
                with self.subTest(name=name):
                    path = c.upload_path(node)
                    started = time.monotonic()
                    status, page = c.post_asking_first(node, path,
                                                       c.client_body(name, payload(size, name)))
                    self.assertEqual(status, 507, page)
                    self.assertIn(b"The file store is full", page)
                    self.assertIsNone(c.harvest(page))
                    self.assertLess(time.monotonic() - started, within)
        finally:
            ratios("0.85", "0.90", "0.95")
        wait_until(takes_writes)
        CLUSTER.s3("DELETE", "/full-probe")

        def takes_uploads():
            try:
                c.upload(node, "room.bin", b"room again")
                return True
            except (AssertionError, OSError):
                return False

        wait_until(takes_uploads)  # once the node has stopped taking the store for full
        self.assert_recovered()

    def test_store_stalled_past_the_time_limit_gives_5xx_then_recovers(self):
        gateway = pid_of("radosgw")

        def stall():
            os.kill(gateway, signal.SIGSTOP)
            time.sleep(20)
            os.kill(gateway, signal.SIGCONT)

        try:
            confirmed, refused = self.uploads_during(stall, count=4, fault_first=True)
        finally:
            os.kill(gateway, signal.SIGCONT)
        self.assertGreater(refused, 0)
        self.assert_recovered()

    def answered_beside_a_stopped_database(self, node, groups, what, paths=("/upload_page.php",)):
        """Runs every call of `groups` with PostgreSQL and its children stopped and, once each has
        reached the node and asked the database, asks `paths` of the node, which wait on no
        answer of it: each is answered at once, before any call ends. The calls' answers group by
        group, once the database goes on, and each path's (status, page, seconds)."""
        count = sum(len(group) for group in groups)
        database = c.with_children(pid_of("postgres"))
        c.signal_all(database, signal.SIGSTOP)
        try:
            with concurrent.futures.ThreadPoolExecutor(count) as pool:
                futures = [[pool.submit(call) for call in group] for group in groups]
                time.sleep(2)
                pages = [timed_get(node, path) for path in paths]
                waiting = sum(not future.done() for group in futures for future in group)
                c.signal_all(database, signal.SIGCONT)
                answers = [[future.result() for future in group] for group in futures]
        finally:
            c.signal_all(database, signal.SIGCONT)
        times = ", ".join(f"{path} {page[2]:.3f} s" for path, page in zip(paths, pages))
        print(f"beside {waiting} {what} waiting on the database: {times}", file=sys.stderr)
        self.assertEqual(waiting, count, "requests ended before the database went on")
        self.assertEqual(pages[0][0], 200, pages[0][1])
        for page in pages:
            # Far below the database's 15 s time limit, after which a parked worker would come free.
            self.assertLess(page[2], 5)
        return answers, pages

    def answered_beside_a_stopped_gateway(self, node, request, settle, what):
        """Sends request(i) for i below 32 (four times the node's workers) with the gateway
        stopped and, `settle` seconds later, asks the node's upload page, which needs neither
        peer: it is answered at once, before any of them ends. The answers, once the gateway
        goes on; one whose status is "gone" is a sender that left, with no end to wait for."""
        gateway = pid_of("radosgw")
        finished = []
        lock = threading.Lock()

        def tracked(i):
            answer = request(i)
            with lock:
                if answer[0] != "gone":
                    finished.append(time.monotonic())
            return answer

        os.kill(gateway, signal.SIGSTOP)
        try:
            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                answers = pool.map(tracked, range(32))
                time.sleep(settle)
                started = time.monotonic()
                status, page, _ = c.get(node, "/upload_page.php")
                answered = time.monotonic()
                with lock:
                    done_before = len(finished)
                os.kill(gateway, signal.SIGCONT)
                answers = list(answers)
        finally:
            os.kill(gateway, signal.SIGCONT)
        print(f"upload page beside 32 waiting {what}: {answered - started:.3f} s",
              file=sys.stderr)
        self.assertEqual(status, 200, page)
        self.assertIn(b'id="ulform"', page)
        self.assertEqual(done_before, 0, f"{what} ended before the page was answered")
        # Far below the store's 15 s stall limit, after which a parked worker would come free.
        self.assertLess(answered - started, 5)
        return answers

    def test_downloads_waiting_on_a_stopped_store_hold_no_worker(self):
        """With the gateway stopped, 32 downloads (four times the node's workers) wait on one
        node; its upload page, which needs neither peer, is still answered at once, before any
        of them, and they all end whole once the gateway goes on."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        data = payload(3 * MiB, f"waiting-{time.time()}")
        stored = c.upload(node, "waiting.bin", data)

        def fetch(_):
            try:
                status, body, _ = c.download(node, stored)
                return status, hashlib.sha256(body).digest()
            except OSError as error:
                return None, str(error)

        # each has reached the node and asked the stopped store
        answers = self.answered_beside_a_stopped_gateway(node, fetch, 2, "downloads")
        self.assertEqual(answers, [(200, hashlib.sha256(data).digest())] * 32)

    def test_requests_waiting_on_a_stopped_database_hold_no_worker(self):
        """With PostgreSQL stopped, 48 download look-ups and 16 post endings (together more
        than the node's workers) wait on one node; its upload page and /health are still
        answered, and once PostgreSQL goes on, each ends as it would have."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        data = payload(1 * MiB, f"looked-up-{time.time()}")
        stored = c.upload(node, "looked-up.bin", data)
        sent = [payload(100 * 1024 + i, f"ending-{i}-{time.time()}") for i in range(16)]
        posts = [HeldPost(node, f"ending-{i}.bin", body) for i, body in enumerate(sent)]

        def fetch():
            status, body, _ = c.download(node, stored)
            return status, hashlib.sha256(body).digest()

        (downloads, endings), (page, health) = self.answered_beside_a_stopped_database(
            node, [[fetch] * 48, [post.finish for post in posts]], "requests",
            ("/upload_page.php", "/health"))
        self.assertIn(b'id="ulform"', page[1])
        self.assertEqual(health[0], 503, health[1])
        self.assertEqual(downloads, [(200, hashlib.sha256(data).digest())] * 48)
        for (status, answer), body in zip(endings, sent):
            self.assertEqual(status, 200, answer)
            fetched = c.download(node, c.harvest(answer))
            self.assertEqual((fetched[0], fetched[1]), (200, body))

    def test_posts_read_whole_hold_no_worker_on_a_stopped_store(self):
        """With the gateway stopped, 40 posts (more than the node's workers) whose bodies the
        node has read wait for their files' PUT; its upload page is still answered, and once
        the gateway goes on, every file is stored."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        files = [payload(200 * 1024 + i, f"ended-{i}-{time.time()}") for i in range(40)]
        paths = [c.upload_path(node) for _ in files]
        gateway = pid_of("radosgw")

        def send(i):
            return c.post(node, paths[i], f"ended-{i}.bin", files[i])

        os.kill(gateway, signal.SIGSTOP)
        try:
            with concurrent.futures.ThreadPoolExecutor(len(files)) as pool:
                answers = [pool.submit(send, i) for i in range(len(files))]
                time.sleep(2)  # each body is in, and its PUT waits on the stopped gateway
                page = timed_get(node, "/upload_page.php")
                waiting = sum(not future.done() for future in answers)
                # Well within the store's 15 s stall limit.
                os.kill(gateway, signal.SIGCONT)
                answers = [future.result() for future in answers]
        finally:
            os.kill(gateway, signal.SIGCONT)
        print(f"beside {waiting} posts waiting on the store: upload page {page[2]:.3f} s",
              file=sys.stderr)
        self.assertEqual(waiting, len(files), "posts ended before the gateway went on")
        self.assertEqual(page[0], 200, page[1])
        self.assertLess(page[2], 5)
        for (status, answer), data in zip(answers, files):
            self.assertEqual(status, 200, answer)
            fetched = c.download(node, c.harvest(answer))
            self.assertEqual((fetched[0], fetched[1]), (200, data))

    def test_patches_waiting_on_a_stopped_store_hold_no_worker(self):
        """With the gateway stopped, 32 PATCHes of resumable uploads (four times the node's
        workers) wait on one node, each with a part on its way; every fourth sender goes away
        past its first part. The node's upload page is still answered at once, before any PATCH.
        Once the gateway goes on, each PATCH has stored its file whole or failed cleanly, each
        sender that went away has every byte it sent kept, and each upload goes on from the
        offset the node tells to a whole file."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        files = [payload(9 * MiB + i, f"patch-waiting-{i}-{time.time()}") for i in range(32)]
        uploads = [c.tus_create(node, len(data), f"waiting-{i}.bin")
                   for i, data in enumerate(files)]
        gone_at = 8 * MiB + 512 * 1024

        def go_away(i):
            where = urllib.parse.urlsplit(node)
            with socket.create_connection((where.hostname, where.port), timeout=60) as raw:
                raw.sendall((f"PATCH {uploads[i]} HTTP/1.1\r\nHost: {where.netloc}\r\n"
                             f"Tus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                             f"Content-Type: {c.CHUNK_TYPE}\r\n"
                             f"Content-Length: {len(files[i])}\r\n\r\n").encode())
                raw.sendall(files[i][:gone_at])
                time.sleep(1)  # read by the node before it sees the end
            return "gone", None

        def send(i):
            try:
                return go_away(i) if i % 4 == 3 else c.tus_patch(node, uploads[i], 0, files[i])
            except OSError as error:
                return None, str(error)

        # each has sent its body and waits on the stopped store
        answers = self.answered_beside_a_stopped_gateway(node, send, 3, "PATCHes")
        stored = 0
        for i, (status, headers) in enumerate(answers):
            if status == 204:
                self.assertEqual(headers["upload-offset"], str(len(files[i])))
                stored += 1
            else:
                if status == "gone":
                    # Its part reaches the store, and the rest the database, once the store
                    # answers.
                    wait_until(lambda: c.tus_offset(node, uploads[i]) == gone_at, 30)
                else:
                    self.assertTrue(status is None or 500 <= status < 600, (status, headers))
                    wait_until(lambda: c.tus_request(node, "HEAD", uploads[i])[0] == 200)
                at = c.tus_offset(node, uploads[i])
                status, headers = c.tus_patch(node, uploads[i], at, files[i][at:])
                self.assertEqual(status, 204, headers)
            link = urllib.parse.urlsplit(headers["download-link"]).path
            status, body, _ = settled_get(link)
            self.assertEqual((status, hashlib.sha256(body).digest()),
                             (200, hashlib.sha256(files[i]).digest()))
        print(f"{stored} of 24 PATCHes stored their file at once", file=sys.stderr)

    def test_resumable_requests_waiting_on_a_stopped_database_hold_no_worker(self):
        """With PostgreSQL stopped, 16 HEADs and 16 PATCHes of resumable uploads (together more
        than the node's workers) wait on one node for their rows; its upload page is still
        answered, and once PostgreSQL goes on, each HEAD tells an offset the upload had and each
        PATCH stores its file whole."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        files = [payload(100 * 1024 + i, f"rows-waiting-{i}-{time.time()}") for i in range(16)]
        uploads = [c.tus_create(node, len(data), f"rows-{i}.bin")
                   for i, data in enumerate(files)]
        (heads, patches), _ = self.answered_beside_a_stopped_database(
            node, [[functools.partial(c.tus_request, node, "HEAD", upload) for upload in uploads],
                   [functools.partial(c.tus_patch, node, upload, 0, data)
                    for upload, data in zip(uploads, files)]], "resumable requests")
        for (status, headers), data in zip(heads, files):
            self.assertEqual(status, 200, headers)
            self.assertIn(headers["upload-offset"], ("0", str(len(data))))
        for (status, headers), data in zip(patches, files):
            self.assertEqual((status, headers["upload-offset"]), (204, str(len(data))), headers)
            link = urllib.parse.urlsplit(headers["download-link"]).path
            self.assertEqual(c.get(node, link)[:2], (200, data))

    def stored_resumable_uploads(self, node, count, tag):
        """`count` resumable uploads sent whole: each one's path and its file's download path."""
        uploads = []
        for i in range(count):
            data = payload(64 * 1024 + i, f"{tag}-{i}-{time.time()}")
            upload = c.tus_create(node, len(data), f"{tag}-{i}.bin")
            status, headers = c.tus_patch(node, upload, 0, data)
            self.assertEqual(status, 204, headers)
            uploads.append((upload, urllib.parse.urlsplit(headers["download-link"]).path))
        return uploads

    def assert_ended_with_its_file(self, node, upload, link):
        file_id = link.split("/")[1]
        self.assertEqual(c.tus_request(node, "HEAD", upload)[0], 404)
        self.assertEqual(c.get(node, link)[0], 404)
        self.assertEqual(CLUSTER.sql("SELECT count(*) FROM files WHERE id = :'v0'", file_id),
                         [["0"]])
        self.assertEqual(CLUSTER.s3("GET", "/files/" + file_id)[0], 404)

    def test_resumable_ends_waiting_on_a_stopped_store_hold_no_worker(self):
        """With the gateway stopped, 32 DELETEs of stored resumable uploads (more than the
        node's workers) wait on one node for their files' removal; its upload page is still
        answered at once, before any of them, and once the gateway goes on, each upload is gone
        and its file with it."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        uploads = self.stored_resumable_uploads(node, 32, "ended-beside-the-store")

        def end(i):
            return c.tus_request(node, "DELETE", uploads[i][0])

        # each upload's row is gone, and its file's removal waits on the stopped store
        answers = self.answered_beside_a_stopped_gateway(node, end, 2, "DELETEs")
        self.assertEqual([status for status, _ in answers], [204] * 32, answers)
        for upload, link in uploads:
            self.assert_ended_with_its_file(node, upload, link)

    def test_resumable_creations_and_ends_waiting_on_a_stopped_database_hold_no_worker(self):
        """With PostgreSQL stopped, 48 creations of resumable uploads (each taking its page's
        session) and 16 DELETEs of stored ones (together more than the node's workers) wait on
        one node; its upload page is still answered, and once PostgreSQL goes on, each creation
        gives an upload that takes its file whole and each DELETE ends its upload with its
        file."""
        wait_until(self.healthy)
        node = CLUSTER.nodes[0]
        ended = self.stored_resumable_uploads(node, 16, "ended-beside-the-database")
        files = [payload(100 * 1024 + i, f"created-waiting-{i}-{time.time()}") for i in range(48)]
        sessions = [c.page_session(node) for _ in files]

        def create(i):
            return c.tus_request(node, "POST", "/files/", {
                "Upload-Length": str(len(files[i])),
                "Upload-Metadata": c.tus_metadata(filename=f"created-{i}.bin", sid=sessions[i])})

        (creations, endings), _ = self.answered_beside_a_stopped_database(
            node, [[functools.partial(create, i) for i in range(len(files))],
                   [functools.partial(c.tus_request, node, "DELETE", upload)
                    for upload, _ in ended]], "creations and ends")
        for (status, headers), data in zip(creations, files):
            self.assertEqual(status, 201, headers)
            upload = urllib.parse.urlsplit(headers["location"]).path
            status, headers = c.tus_patch(node, upload, 0, data)
            self.assertEqual(status, 204, headers)
            link = urllib.parse.urlsplit(headers["download-link"]).path
            self.assertEqual(c.get(node, link)[:2], (200, data))
        for (status, headers), (upload, link) in zip(endings, ended):
            self.assertEqual(status, 204, headers)
            self.assert_ended_with_its_file(node, upload, link)

    def test_database_held_up_past_the_time_limit_gives_5xx_then_recovers(self):
        locker = [None]

        def hold():
            locker[0] = subprocess.Popen(
                ["psql", "-X", "-q", CLUSTER.env["CLUSTER_DATABASE"]],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                env={**os.environ, "PGPASSFILE": CLUSTER.env["CLUSTER_PGPASSFILE"]})
            locker[0].stdin.write("BEGIN; LOCK TABLE files IN ACCESS EXCLUSIVE MODE;"
                                  "SELECT pg_sleep(20); COMMIT;\n")
            locker[0].stdin.close()
            locker[0].wait()

        confirmed, refused = self.uploads_during(hold, count=4, size=1 * MiB, fault_first=True)
        self.assertGreater(refused, 0)
        self.assert_recovered()


class StartFaults(unittest.TestCase):
    def start_node(self, *replace, env=None):
        command = CLUSTER.node_command(c.free_port())
        for option, value in replace:
            command[command.index(option) + 1] = value
        return subprocess.run(command, capture_output=True, text=True, timeout=60,
                              env={**os.environ, **(env or {})})

    def test_wrong_s3_credentials_named_at_start(self):
        with tempfile.NamedTemporaryFile("w", delete=False) as wrong:
            wrong.write(f"AWS_ACCESS_KEY_ID={CLUSTER.credentials['AWS_ACCESS_KEY_ID']}\n"
                        "AWS_SECRET_ACCESS_KEY=not-the-secret\n")
        os.chmod(wrong.name, 0o600)
        try:
            result = self.start_node(("--s3-credentials", wrong.name))
        finally:
            os.unlink(wrong.name)
        self.assertEqual(result.returncode, 1)
        self.assertIn("refused the S3 credentials", result.stderr)
        self.assertIn("SignatureDoesNotMatch", result.stderr)
        self.assertNotIn("not-the-secret", result.stderr)

    def test_credentials_readable_by_others_are_refused(self):
        with tempfile.NamedTemporaryFile("w", delete=False) as shared:
            with open(CLUSTER.env["CLUSTER_S3_CREDENTIALS"]) as own:
                shared.write(own.read())
        os.chmod(shared.name, 0o644)
        try:
            result = self.start_node(("--s3-credentials", shared.name))
        finally:
            os.unlink(shared.name)
        self.assertEqual(result.returncode, 2)
        self.assertIn("can be read by other users", result.stderr)

    def test_unreachable_peers_named_at_start(self):
        closed = f"127.0.0.1:{c.free_port()}"
        for option, value, text in (
                ("--s3-endpoint", "http://" + closed, "did not answer"),
                ("--s3-bucket", "no-such-bucket", "has no bucket no-such-bucket"),
                ("--database", f"postgresql://orvanta@{closed}/orvanta",
                 "Cannot connect to the database")):
            with self.subTest(option=option):
                result = self.start_node((option, value))
                self.assertEqual(result.returncode, 1)
                self.assertIn(text, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
