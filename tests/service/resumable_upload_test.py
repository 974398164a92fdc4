#!/usr/bin/python3
"""Resumable uploads at /files/ against clients nobody here wrote: Debian's python3-tuspy for
creation, chunked PATCHes with checksums and a new client going on from HEAD's offset, and
plain HTTP (http.client and raw sockets) for the rules the protocol gives each request.

    resumable_upload_test.py --service BUILD/service/orvanta-service
"""

import base64
import hashlib
import http.client
import os
import signal
import socket
import sys
import time
import unittest
import urllib.request
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from running_service import service_in_folder, test_options  # noqa: E402

from tusclient import client as tus_client  # noqa: E402

ARGUMENTS = None
MAX_UPLOAD = 64 * 1024 * 1024


def metadata_header(**pairs):
    return ",".join("%s %s" % (key, base64.b64encode(value.encode()).decode())
                    for key, value in pairs.items())


class ResumableUploads(unittest.TestCase):
    def setUp(self):
        # python3-tuspy opens the file again for each size it asks and leaves it to the collector.
        warnings.simplefilter("ignore", ResourceWarning)
        self.folder, self.service = service_in_folder(self, "orvanta-resumable-",
                                                      ARGUMENTS.service, "--max-upload",
                                                      str(MAX_UPLOAD))

    def file(self, name, size):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        return path

    def request(self, method, path, headers=None, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=30)
        sent = {"Tus-Resumable": "1.0.0"}
        sent.update(headers or {})
        connection.request(method, path, body=body, headers=sent)
        answer = connection.getresponse()
        answer.read()
        connection.close()
        return answer

    def create(self, length, name="data.bin", **headers):
        sent = {"Upload-Length": str(length),
                "Upload-Metadata": metadata_header(filename=name, sid=self.service.session())}
        sent.update(headers)
        answer = self.request("POST", "/files/", sent)
        self.assertEqual(answer.status, 201)
        return answer.getheader("Location").replace(self.service.url(""), "")

    def patch(self, path, offset, chunk, **headers):
        sent = {"Upload-Offset": str(offset), "Content-Type": "application/offset+octet-stream"}
        sent.update(headers)
        return self.request("PATCH", path, sent, chunk)

    def offset(self, path):
        answer = self.request("HEAD", path)
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.getheader("Cache-Control"), "no-store")
        return int(answer.getheader("Upload-Offset"))

    def check_stored(self, link, original):
        """The link downloads the bytes, with the ETag and Repr-Digest of a form upload."""
        with open(original, "rb") as sent:
            expected = sent.read()
        with urllib.request.urlopen(link) as answer:
            self.assertEqual(answer.read(), expected)
            digest = hashlib.sha256(expected)
            self.assertEqual(answer.headers["ETag"], '"%s"' % digest.hexdigest())
            self.assertEqual(answer.headers["Repr-Digest"],
                             "sha-256=:%s:" % base64.b64encode(digest.digest()).decode())
        file_id = link.split("/")[3]
        self.assertEqual(self.service.stored(file_id), expected)

    def tus(self, path, **options):
        client = tus_client.TusClient(self.service.url("/files/"))
        metadata = {"filename": os.path.basename(path), "sid": self.service.session()}
        return client.uploader(path, metadata=metadata, **options)

    def download_link(self, upload_url):
        answer = self.request("HEAD", upload_url.replace(self.service.url(""), ""))
        self.assertEqual(answer.getheader("Upload-Offset"), answer.getheader("Upload-Length"))
        return answer.getheader("Download-Link")

    def test_options_announce_the_protocol(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=30)
        connection.request("OPTIONS", "/files/")
        answer = connection.getresponse()
        answer.read()
        connection.close()
        self.assertEqual(answer.status, 204)
        self.assertEqual(answer.getheader("Tus-Version"), "1.0.0")
        self.assertEqual(answer.getheader("Tus-Resumable"), "1.0.0")
        self.assertEqual(answer.getheader("Tus-Extension"),
                         "creation,creation-with-upload,termination,checksum,expiration")
        self.assertEqual(answer.getheader("Tus-Max-Size"), str(MAX_UPLOAD))
        self.assertEqual(answer.getheader("Tus-Checksum-Algorithm"), "sha1,sha256")

    def test_tuspy_uploads_in_chunks_with_checksums(self):
        path = self.file("r\u00e9port 2026.pdf", 5 * 1024 * 1024 + 123)
        uploader = self.tus(path, chunk_size=1024 * 1024, upload_checksum=True)
        uploader.upload()
        link = self.download_link(uploader.url)
        self.assertEqual(link, uploader.request.response_headers["download-link"])
        self.assertTrue(link.startswith(self.service.url("/")))
        self.assertTrue(link.endswith("/download/r%C3%A9port%202026.pdf"), link)
        self.check_stored(link, path)

    def test_a_new_tuspy_client_goes_on_from_the_offset_of_head(self):
        path = self.file("half.bin", 3 * 1024 * 1024 + 5)
        first = self.tus(path, chunk_size=256 * 1024)
        first.upload(stop_at=1024 * 1024)
        self.assertEqual(self.offset(first.url.replace(self.service.url(""), "")), 1024 * 1024)
        second = tus_client.TusClient(self.service.url("/files/")).uploader(
            path, url=first.url, chunk_size=512 * 1024)
        self.assertEqual(second.offset, 1024 * 1024)
        second.upload()
        self.check_stored(self.download_link(first.url), path)

    def test_an_empty_file_is_stored_at_its_creation(self):
        path = self.file("empty.txt", 0)
        uploader = self.tus(path)
        uploader.set_url(uploader.create_url())
        self.check_stored(self.download_link(uploader.url), path)

    def test_creation_with_upload_takes_the_first_bytes(self):
        payload = os.urandom(70000)
        answer = self.request("POST", "/files/", {
            "Upload-Length": "100000", "Content-Type": "application/offset+octet-stream",
            "Upload-Metadata": metadata_header(filename="first.bin", sid=self.service.session())},
            payload)
        self.assertEqual(answer.status, 201)
        self.assertEqual(answer.getheader("Upload-Offset"), "70000")
        self.assertIsNotNone(answer.getheader("Upload-Expires"))
        upload = answer.getheader("Location").replace(self.service.url(""), "")
        rest = os.urandom(30000)
        done = self.patch(upload, 70000, rest)
        self.assertEqual(done.status, 204)
        with urllib.request.urlopen(done.getheader("Download-Link")) as stored:
            self.assertEqual(stored.read(), payload + rest)

    def test_requests_the_protocol_refuses(self):
        upload = self.create(1000)
        self.assertEqual(self.patch(upload, 0, b"x" * 100).status, 204)
        session = self.service.session()
        used = self.service.session()
        self.assertEqual(self.request("POST", "/files/", {
            "Upload-Length": "1", "Upload-Metadata": metadata_header(filename="a", sid=used)}).status,
            201)
        sha1 = "sha1 " + base64.b64encode(hashlib.sha1(b"y" * 10).digest()).decode()
        sha256 = "sha256 " + base64.b64encode(hashlib.sha256(b"y" * 10).digest()).decode()
        cases = [
            ("no Tus-Resumable", "POST", "/files/",
             {"Tus-Resumable": "", "Upload-Length": "5",
              "Upload-Metadata": metadata_header(filename="a", sid=session)}, None, 412),
            ("another version", "HEAD", upload, {"Tus-Resumable": "0.2.2"}, None, 412),
            ("over the limit", "POST", "/files/",
             {"Upload-Length": str(MAX_UPLOAD + 1),
              "Upload-Metadata": metadata_header(filename="a", sid=session)}, None, 413),
            ("no length", "POST", "/files/",
             {"Upload-Metadata": metadata_header(filename="a", sid=session)}, None, 400),
            ("deferred length", "POST", "/files/",
             {"Upload-Defer-Length": "1",
              "Upload-Metadata": metadata_header(filename="a", sid=session)}, None, 400),
            ("no file name", "POST", "/files/",
             {"Upload-Length": "5", "Upload-Metadata": metadata_header(sid=session)}, None, 400),
            ("a name the form refuses", "POST", "/files/",
             {"Upload-Length": "5", "Upload-Metadata": metadata_header(filename="..", sid=session)},
             None, 400),
            ("metadata not base64", "POST", "/files/",
             {"Upload-Length": "5", "Upload-Metadata": "filename a b c"}, None, 400),
            ("no session", "POST", "/files/",
             {"Upload-Length": "5", "Upload-Metadata": metadata_header(filename="a")}, None, 403),
            ("a used session", "POST", "/files/",
             {"Upload-Length": "5", "Upload-Metadata": metadata_header(filename="a", sid=used)},
             None, 403),
            ("an offset behind", "PATCH", upload,
             {"Upload-Offset": "50", "Content-Type": "application/offset+octet-stream"},
             b"y" * 10, 409),
            ("an offset ahead", "PATCH", upload,
             {"Upload-Offset": "200", "Content-Type": "application/offset+octet-stream"},
             b"y" * 10, 409),
            ("no offset", "PATCH", upload,
             {"Content-Type": "application/offset+octet-stream"}, b"y" * 10, 400),
            ("another type", "PATCH", upload,
             {"Upload-Offset": "100", "Content-Type": "application/octet-stream"}, b"y" * 10, 415),
            ("past the length", "PATCH", upload,
             {"Upload-Offset": "100", "Content-Type": "application/offset+octet-stream"},
             b"y" * 901, 413),
            ("a checksum that does not match", "PATCH", upload,
             {"Upload-Offset": "100", "Content-Type": "application/offset+octet-stream",
              "Upload-Checksum": sha1}, b"z" * 10, 460),
            ("an algorithm not offered", "PATCH", upload,
             {"Upload-Offset": "100", "Content-Type": "application/offset+octet-stream",
              "Upload-Checksum": "md5 " + base64.b64encode(b"0" * 16).decode()}, b"y" * 10, 400),
            ("an unknown upload", "PATCH", "/files/" + "A" * 32,
             {"Upload-Offset": "0", "Content-Type": "application/offset+octet-stream"},
             b"y", 404),
            ("HEAD of an unknown upload", "HEAD", "/files/" + "A" * 32, {}, None, 404),
            ("GET of an upload", "GET", upload, {}, None, 405),
        ]
        for name, method, path, headers, body, status in cases:
            with self.subTest(name):
                sent = dict(headers)
                if sent.get("Tus-Resumable") == "":
                    del sent["Tus-Resumable"]
                    connection = http.client.HTTPConnection("127.0.0.1", self.service.port)
                    connection.request(method, path, body=body, headers=sent)
                    answer = connection.getresponse()
                    answer.read()
                    connection.close()
                else:
                    answer = self.request(method, path, sent, body)
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.getheader("Tus-Resumable"), "1.0.0")
                if status == 412:
                    self.assertEqual(answer.getheader("Tus-Version"), "1.0.0")
                if method == "HEAD" and status == 404:
                    self.assertIsNone(answer.getheader("Upload-Offset"))
                self.assertEqual(self.offset(upload), 100, "nothing of a refused request kept")
        # Neither refusal took the fresh session: it is still good for one upload.
        self.assertEqual(self.request("POST", "/files/", {
            "Upload-Length": "5",
            "Upload-Metadata": metadata_header(filename="a", sid=session)}).status, 201)
        # Checksums that match are kept, under either algorithm.
        self.assertEqual(self.patch(upload, 100, b"y" * 10, **{"Upload-Checksum": sha1}).status,
                         204)
        self.assertEqual(self.patch(upload, 110, b"y" * 10, **{"Upload-Checksum": sha256}).status,
                         204)
        self.assertEqual(self.offset(upload), 120)

    def test_the_method_override_is_the_method(self):
        upload = self.create(10)
        answer = self.request("POST", upload, {
            "X-HTTP-Method-Override": "PATCH", "Upload-Offset": "0",
            "Content-Type": "application/offset+octet-stream"}, b"0123456789")
        self.assertEqual(answer.status, 204)
        self.assertIsNotNone(answer.getheader("Download-Link"))

    def test_delete_ends_an_upload(self):
        upload = self.create(1000)
        self.patch(upload, 0, b"x" * 10)
        self.assertEqual(self.request("DELETE", upload).status, 204)
        self.assertEqual(self.request("HEAD", upload).status, 404)
        self.assertEqual(self.patch(upload, 10, b"x").status, 404)
        self.assertEqual(self.request("DELETE", upload).status, 404)
        self.assertEqual(os.listdir(os.path.join(self.service.data, "resumable")), [])

    def test_bytes_of_a_cut_patch_are_kept(self):
        upload = self.create(4 * 1024 * 1024, name="cut.bin")
        payload = os.urandom(4 * 1024 * 1024)
        cut_at = 1536 * 1024 + 17
        with socket.create_connection(("127.0.0.1", self.service.port)) as raw:
            raw.sendall(("PATCH %s HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\n"
                         "Upload-Offset: 0\r\nContent-Type: application/offset+octet-stream\r\n"
                         "Content-Length: %d\r\n\r\n" % (upload, len(payload))).encode())
            raw.sendall(payload[:cut_at])
            time.sleep(0.3)
        deadline = time.monotonic() + 20
        while self.offset(upload) != cut_at and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.offset(upload), cut_at)
        done = self.patch(upload, cut_at, payload[cut_at:])
        self.assertEqual(done.status, 204)
        with urllib.request.urlopen(done.getheader("Download-Link")) as stored:
            self.assertEqual(stored.read(), payload)

    def test_a_new_connection_takes_over_from_one_gone_quiet(self):
        upload = self.create(2000)
        quiet = socket.create_connection(("127.0.0.1", self.service.port))
        try:
            quiet.sendall(("PATCH %s HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\n"
                           "Upload-Offset: 0\r\nContent-Type: application/offset+octet-stream\r\n"
                           "Content-Length: 2000\r\n\r\n" % upload).encode() + b"a" * 500)
            deadline = time.monotonic() + 20
            while self.offset(upload) != 500 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.patch(upload, 500, b"b" * 1500).status, 204)
            quiet.sendall(b"c" * 100)  # the old request is cut off, and changes nothing
        finally:
            quiet.close()
        self.assertEqual(self.offset(upload), 2000)
        link = self.request("HEAD", upload).getheader("Download-Link")
        with urllib.request.urlopen(link) as stored:
            self.assertEqual(stored.read(), b"a" * 500 + b"b" * 1500)

    def test_an_upload_goes_on_after_the_service_is_killed(self):
        path = self.file("long.bin", 20 * 1024 * 1024)
        uploader = self.tus(path, chunk_size=12 * 1024 * 1024)
        uploader.upload_chunk()
        upload = uploader.url.replace(self.service.url(""), "")
        self.service.stop(signal.SIGKILL)
        self.service.start()
        # Synced bytes are there; at most the last few MiB may be asked for again.
        offset = self.offset(upload)
        self.assertGreaterEqual(offset, 8 * 1024 * 1024)
        self.assertLessEqual(offset, 12 * 1024 * 1024)
        again = tus_client.TusClient(self.service.url("/files/")).uploader(path, url=uploader.url)
        again.upload()
        self.check_stored(self.download_link(uploader.url), path)


if __name__ == "__main__":
    ARGUMENTS = test_options("--service")
    unittest.main(verbosity=2)
