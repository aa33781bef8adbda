"""The processes and servers behind the client under test: the stand-in back end as a program, a
fault proxy in front of it, and plain HTTP calls for reading the back end's state."""

import http.client
import json
import re
import socket
import struct
import subprocess
import threading
import time
import urllib.parse


class Backend:
    """The stand-in back end as a child process; collects its request log (standard error)."""

    def __init__(self, program, log_path, port=0, users="李雷,韩梅梅"):
        self.log_file = open(log_path, "a", encoding="utf-8")
        self.proc = subprocess.Popen([program, "--host", "127.0.0.1", "--port", str(port), f"--users={users}"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            raise RuntimeError(f"the back end did not start: {line!r} {self.proc.stderr.read()}")
        self.port = int(line)
        self.url = f"http://127.0.0.1:{self.port}"
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
            self.log_file.write(line)
            self.log_file.flush()

    def mark(self):
        with self.lock:
            return len(self.lines)

    def requests(self, since=0):
        with self.lock:
            return self.lines[since:]

    def stop(self):
        if self.log_file.closed:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.reader.join(timeout=5)
        self.log_file.write("-- stopped\n")
        self.log_file.close()


def call(base, method, path, token=None, body=None):
    """One HTTP exchange; returns (status, decoded JSON or None)."""
    url = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    headers = {}
    data = None
    if token is not None:
        headers["Authorization"] = "Bearer " + token
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    try:
        conn.request(method, path, body=data, headers=headers)
        res = conn.getresponse()
        raw = res.read()
        return res.status, (json.loads(raw) if raw else None)
    finally:
        conn.close()


def sign_in_as(base, name, attempts=4):
    """A session of the named user: the back end hands out its names in turn, so sign in until it
    comes round."""
    for _ in range(attempts):
        status, login = call(base, "POST", "/auth/google", body={})
        assert status == 200, f"sign-in start answered {status}"
        status, session = call(base, "POST", "/auth/google/poll",
                               body={"state": login["state"], "ticket": login["ticket"]})
        assert status == 200 and session, f"sign-in poll answered {status} {session}"
        if session["user"]["name"] == name:
            return session
    raise AssertionError(f"no session for {name}")


def room_path(room):
    return "/api/chats/" + urllib.parse.quote(room, safe="")


def messages(base, token, room):
    status, body = call(base, "GET", room_path(room), token)
    assert status == 200, f"GET {room_path(room)} answered {status} {body}"
    return body


class FaultProxy:
    """A loopback HTTP proxy in front of the back end that misbehaves on request:
      pass       forwards each request and its answer
      slow       holds each answer for `delay` seconds, then forwards it
      hang       accepts the request and never answers
      reset      forwards, writes the answer's head and half its body, then resets the connection
      malformed  answers 200 with a JSON body cut short
    `down()` closes the port and every connection (as a stopped back end would); `up()` opens it again.
    A fault given with a count applies to that many requests, then the proxy passes again."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.lock = threading.Lock()
        self.mode, self.count, self.delay = "pass", None, 0
        self.hanging = 0  # requests held now by "hang" or "slow"
        self.served = []  # (mode, method, path) of each request taken
        self.conns = set()
        self.closing = threading.Event()
        self.listener = None
        self.port = 0
        self.up()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def fault(self, mode, count=None, delay=0):
        with self.lock:
            self.mode, self.count, self.delay = mode, count, delay

    def up(self):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", self.port))
        sock.listen(64)
        self.port = sock.getsockname()[1]
        self.closing = threading.Event()
        self.listener = sock
        threading.Thread(target=self._accept, args=(sock, self.closing), daemon=True).start()

    def down(self):
        self.closing.set()
        # Closing alone leaves a blocked accept() listening; shutting down wakes it.
        _close(self.listener)
        with self.lock:
            conns, self.conns = self.conns, set()
        for conn in conns:
            _close(conn)

    def stop(self):
        self.down()

    def _accept(self, sock, closing):
        while not closing.is_set():
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            with self.lock:
                self.conns.add(conn)
            threading.Thread(target=self._serve, args=(conn, closing), daemon=True).start()

    def _take_mode(self):
        with self.lock:
            mode, delay = self.mode, self.delay
            if self.count is not None:
                self.count -= 1
                if self.count <= 0:
                    self.mode, self.count = "pass", None
            return mode, delay

    def _serve(self, conn, closing):
        reader = conn.makefile("rb")
        try:
            while True:
                request = _read_request(reader)
                if request is None:
                    return
                method, path, headers, body = request
                mode, delay = self._take_mode()
                with self.lock:
                    self.served.append((mode, method, path))
                if mode == "hang":
                    self._hold(conn, closing, None)
                    return
                if mode == "malformed":
                    cut = b'[{"id": "m1", "sender_id": "u/x", "bo'
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(cut), cut))
                    continue
                status, reason, answer_headers, answer = self._forward(method, path, headers, body)
                head = f"HTTP/1.1 {status} {reason}\r\n"
                for name, value in answer_headers:
                    if name.lower() not in ("content-length", "connection", "transfer-encoding", "keep-alive"):
                        head += f"{name}: {value}\r\n"
                head += f"Content-Length: {len(answer)}\r\n\r\n"
                if mode == "slow" and not self._hold(conn, closing, delay):
                    return
                if mode == "reset":
                    conn.sendall(head.encode() + answer[: len(answer) // 2])
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                conn.sendall(head.encode() + answer)
        except OSError:
            return
        finally:
            with self.lock:
                self.conns.discard(conn)
            _close(conn)

    def _hold(self, conn, closing, seconds):
        """Holds a request for `seconds` (None: until the client or the proxy closes the connection);
        False when the connection ended meanwhile."""
        with self.lock:
            self.hanging += 1
        try:
            deadline = None if seconds is None else time.monotonic() + seconds
            while not closing.is_set():
                left = 0.05 if deadline is None else min(0.05, deadline - time.monotonic())
                if left <= 0:
                    return True
                conn.settimeout(left)
                try:
                    if conn.recv(1, socket.MSG_PEEK) == b"":
                        return False  # the client gave up
                except socket.timeout:
                    pass
                finally:
                    conn.settimeout(None)
            return False
        finally:
            with self.lock:
                self.hanging -= 1

    def _forward(self, method, path, headers, body):
        url = urllib.parse.urlsplit(self.upstream)
        up = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        try:
            keep = {k: v for k, v in headers.items() if k.lower() not in ("host", "connection", "accept-encoding")}
            up.request(method, path, body=body if method == "POST" else None, headers=keep)
            res = up.getresponse()
            return res.status, res.reason, res.getheaders(), res.read()
        finally:
            up.close()


def _close(conn):
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.close()


_REQUEST_LINE = re.compile(rb"^([A-Z]+) (\S+) HTTP/1\.[01]\r\n$")


def _read_request(reader):
    line = reader.readline(65536)
    if not line:
        return None
    match = _REQUEST_LINE.match(line)
    if not match:
        raise OSError(f"bad request line {line!r}")
    headers = {}
    while True:
        line = reader.readline(65536)
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip()] = value.strip()
    length = int(next((v for k, v in headers.items() if k.lower() == "content-length"), "0"))
    body = reader.read(length) if length else b""
    return match.group(1).decode(), match.group(2).decode(), headers, body
