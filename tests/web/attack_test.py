"""What a hostile client can send zvweb, sent by raw WebSocket and HTTP
clients: frames that are not the protocol, an oversized frame, a missing or
wrong token, a page of another origin, node names the library would read as
its own options. Each is refused with a clear message and logged, and
nothing reaches the library: no console process starts (no STATE comes), or
the shell of a running session never sees the bad frame."""

import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvweb_fixture as fx  # noqa: E402

try:
    import websocket  # python3-websocket
except ImportError:
    websocket = None

KEYS, RESIZE, PING, LEAVE = 1, 2, 3, 4
SCREEN, STATE, END, PONG = 0x81, 0x82, 0x83, 0x84
BAD_INPUT = 9


def resize(rows, columns):
    return bytes([RESIZE]) + struct.pack(">HH", rows, columns)


class Console:
    """One raw WebSocket client of /console."""

    def __init__(self, web, node, token=None, origin=None):
        query = urllib.parse.urlencode({"node": node, "token": web.token if token is None else token})
        options = {"suppress_origin": True} if origin is None else {"origin": origin}
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{web.port}/console?{query}",
                                              timeout=30, **options)
        self.messages = []
        self.screen = b""
        self.close_code = None
        self.close_reason = ""

    def next(self):
        """The next message, or None once the socket is closed."""
        try:
            opcode, data = self.ws.recv_data(control_frame=True)
        except websocket.WebSocketConnectionClosedException:
            return None
        if opcode == websocket.ABNF.OPCODE_CLOSE:
            if len(data) >= 2:
                self.close_code = struct.unpack(">H", data[:2])[0]
                self.close_reason = data[2:].decode("utf-8", "replace")
            return None
        if opcode != websocket.ABNF.OPCODE_BINARY:
            return self.next()
        self.messages.append(data)
        if data[:1] == bytes([SCREEN]):
            self.screen += data[1:]
        return data

    def until_closed(self):
        while self.next() is not None:
            pass

    def until(self, predicate):
        while True:
            message = self.next()
            if message is None:
                raise AssertionError(f"closed ({self.close_code} {self.close_reason!r}) before "
                                     f"the awaited message; got {self.messages!r}")
            if predicate(message):
                return message

    def kinds(self):
        return [m[0] for m in self.messages]

    def end(self):
        ends = [m for m in self.messages if m[0] == END]
        return (ends[-1][1], ends[-1][2:].decode()) if ends else None


@unittest.skipIf(websocket is None, "skipped: python3-websocket is not installed")
class BadFrames(unittest.TestCase):
    """Frames the page protocol does not allow, before and during a session."""

    # (name, how it is sent, close code, words of the message)
    CASES = [
        ("text frame", ("text", "hello"), 1003, "a text message is not the console protocol"),
        ("unknown kind", ("binary", bytes([0x42, 1, 2])), 1008,
         "a message of kind 66 is not the console protocol"),
        ("empty frame", ("raw", b""), 1008, "an empty message"),
        ("short resize", ("binary", bytes([RESIZE, 0, 24])), 1008, "a RESIZE message carries 4 bytes"),
        ("zero rows", ("binary", resize(0, 80)), 1008, "out of range"),
        ("huge window", ("binary", resize(24, 5000)), 1008, "out of range"),
        ("empty keys", ("binary", bytes([KEYS])), 1008, "a KEYS message carries 1 to 4096"),
        ("long ping", ("binary", bytes([PING]) + bytes(9)), 1008, "a PING message carries 8"),
        ("leave with data", ("binary", bytes([LEAVE, 0])), 1008, "a LEAVE message carries nothing"),
        ("server kind from the page", ("binary", bytes([SCREEN]) + b"x"), 1008,
         "kind 129 is not the console protocol"),
        # The frame's header announces 70000 bytes; zvweb refuses it on the
        # header, before the payload has come.
        ("oversized frame", ("announce", 70000), 1009, None),
    ]

    @classmethod
    def setUpClass(cls):
        cls.web = fx.Zvweb()

    @classmethod
    def tearDownClass(cls):
        problem = cls.web.stop_cleanly()
        if problem:
            raise AssertionError(problem)

    def send(self, console, how):
        kind, payload = how
        if kind == "raw":  # a masked binary frame sent as it stands
            mask = b"\x01\x02\x03\x04"
            console.ws.sock.sendall(bytes([0x82, 0x80 | len(payload)]) + mask +
                                    bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        elif kind == "announce":
            mask = b"\x01\x02\x03\x04"
            header = bytes([0x82, 0x80 | 127]) + struct.pack(">Q", payload) + mask
            console.ws.sock.sendall(header + bytes(b ^ mask[i % 4] for i, b in
                                                   enumerate(bytes([KEYS]) + b"x" * 99)))
        elif kind == "text":
            console.ws.send(payload)
        else:
            console.ws.send_binary(payload)

    def test_before_a_session_nothing_reaches_the_library(self):
        for name, how, code, words in self.CASES:
            with self.subTest(name):
                node = fx.unique_node("never-asked")
                console = Console(self.web, node)
                self.send(console, how)
                console.until_closed()
                self.assertEqual(console.close_code, code, console.messages)
                self.assertNotIn(STATE, console.kinds(), "a console process started")
                if words is not None:
                    self.assertEqual(console.end()[0], BAD_INPUT)
                    self.assertIn(words, console.end()[1])
                    self.assertIn(words, console.close_reason)
                line = fx.wait_until(lambda: re.search(
                    r"session (\d+) bad input from 127\.0\.0\.1:\d+.*" + re.escape(node if words
                                                                                   else "") +
                    r".*nothing was passed on", self.web.log()) if words else re.search(
                    r"bad input from 127\.0\.0\.1:\d+: a message of more than 4097 bytes",
                    self.web.log()), 30, f"the refusal of {name} in the log")
                self.assertTrue(line)

    def test_during_a_session_the_shell_never_sees_the_bad_frame(self):
        for name, how, code, words in self.CASES:
            with self.subTest(name):
                server = fx.Server()
                try:
                    console = Console(self.web, server.node)
                    console.ws.send_binary(resize(24, 80))
                    console.until(lambda m: m[0] == SCREEN and fx.SHELL_PROMPT.encode() in console.screen)
                    console.ws.send_binary(bytes([KEYS]) + b"echo a''live\r")
                    console.until(lambda m: b"alive" in console.screen)
                    self.send(console, how)
                    console.until_closed()
                    self.assertEqual(console.close_code, code)
                    # The shell got its hang-up (the console left in order)
                    # and nothing of the bad frame.
                    self.assertEqual(server.popen.wait(30), 0, server.err.text())
                    server.err.wait_for("the console left")
                    self.assertNotIn(b"hello", console.screen)
                    fx.wait_until(lambda: re.search(
                        r"session \d+ end: from \S+ to " + re.escape(server.node) +
                        r", outcome: bad input", self.web.log()), 30, "the session's end")
                finally:
                    server.stop()


@unittest.skipIf(websocket is None, "skipped: python3-websocket is not installed")
class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = fx.Zvweb()

    @classmethod
    def tearDownClass(cls):
        problem = cls.web.stop_cleanly()
        if problem:
            raise AssertionError(problem)

    def handshake_status(self, path, origin=None):
        try:
            Console(self.web, "x", origin=origin) if path is None else websocket.create_connection(
                f"ws://127.0.0.1:{self.web.port}{path}", timeout=30, suppress_origin=True)
        except websocket.WebSocketBadStatusException as error:
            return error.status_code, ""
        return 101, ""

    def test_login_is_needed_for_a_console(self):
        cases = [
            ("no token", "/console?node=DESK42", 401, "a login token is needed", "no login token"),
            ("empty token", "/console?node=DESK42&token=", 401, "a login token is needed",
             "no login token"),
            ("wrong token", "/console?node=DESK42&token=" + "0" * 64, 403, "the login token is wrong",
             "wrong login token"),
            ("token prefix", "/console?node=DESK42&token=" + self.web.token[:32], 403,
             "the login token is wrong", "wrong login token"),
        ]
        for name, path, status, says, logged in cases:
            with self.subTest(name):
                before = self.web.log()
                self.assertEqual(self.handshake_status(path)[0], status)
                fx.wait_until(lambda: re.search(
                    r"refused a console from 127\.0\.0\.1:\d+: /console\?node=DESK42(&token=\.\.\.)?: "
                    + logged, self.web.log()[len(before):]), 30, "the refusal in the log")
                try:
                    urllib.request.urlopen(f"{self.web.base}{path.replace('/console', '/api/systems')}")
                    self.fail("the systems were given without a login")
                except urllib.error.HTTPError as error:
                    self.assertEqual(error.code, status)
                    self.assertIn(says, error.read().decode())
        self.assertNotIn("0" * 64, self.web.log(), "a token reached the log")
        self.assertNotIn(self.web.token[:32], self.web.log(), "the token reached the log")

    def test_a_page_of_another_origin_is_refused(self):
        status, _ = self.handshake_status(None, origin="http://evil.example")
        self.assertEqual(status, 403)
        fx.wait_until(lambda: "a page of another origin (http://evil.example)" in self.web.log(),
                      30, "the refusal in the log")
        console = Console(self.web, "nobody-here", origin=self.web.base)
        console.ws.send_binary(bytes([LEAVE]))
        console.until_closed()
        self.assertEqual(console.close_code, 1000)

    def test_option_like_node_names_are_refused(self):
        cases = [
            ("dash", "-L:me", "may not begin with '-'"),
            ("slash", "/N:other", "may not begin with '/'"),
            ("at", "@/etc/passwd", "may not begin with '@'"),
            ("control byte", "desk\x1b[2J", "control or format characters"),
            ("line separator", "desk\u2028x", "control or format characters"),
            ("empty", "", "1 to 255 bytes"),
            ("too long", "d" * 256, "1 to 255 bytes"),
        ]
        for name, node, words in cases:
            with self.subTest(name):
                console = Console(self.web, node)
                console.until_closed()
                self.assertEqual(console.close_code, 1008)
                self.assertEqual(console.kinds(), [END], "anything but the refusal came")
                self.assertEqual(console.end()[0], BAD_INPUT)
                self.assertIn("the node name is refused: ", console.end()[1])
                self.assertIn(words, console.end()[1])
                fx.wait_until(lambda: re.search(r"bad input from 127\.0\.0\.1:\d+ \(node .*\): "
                                                r"the node name is refused: .*" + re.escape(words),
                                                self.web.log()), 30, "the refusal in the log")
        self.assertNotIn("\x1b", self.web.log(), "a control byte reached the log")

    def test_a_missing_node_is_refused(self):
        console = Console.__new__(Console)
        console.ws = websocket.create_connection(
            f"ws://127.0.0.1:{self.web.port}/console?token={self.web.token}", timeout=30,
            suppress_origin=True)
        console.messages, console.screen, console.close_code = [], b"", None
        console.until_closed()
        self.assertEqual(console.close_code, 1008)
        self.assertIn("no node was named", console.end()[1])

    def test_other_paths_and_methods(self):
        self.assertEqual(self.handshake_status(f"/other?token={self.web.token}")[0], 404)
        request = urllib.request.Request(f"{self.web.base}/", method="POST", data=b"x")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request)
        self.assertIn(refused.exception.code, (400, 405))
        with self.assertRaises(urllib.error.HTTPError) as missing:
            urllib.request.urlopen(f"{self.web.base}/../../etc/passwd")
        self.assertEqual(missing.exception.code, 404)
        with self.assertRaises(urllib.error.HTTPError) as broken:
            urllib.request.urlopen(f"{self.web.base}/console?node=%zz")
        self.assertEqual(broken.exception.code, 400)

    def test_the_page_and_its_files_need_no_outside_network(self):
        page = urllib.request.urlopen(f"{self.web.base}/").read().decode()
        for reference in re.findall(r'(?:src|href)="([^"]+)"', page):
            self.assertTrue(reference.startswith("/"), reference)
            answer = urllib.request.urlopen(self.web.base + reference)
            self.assertEqual(answer.status, 200, reference)
        policy = urllib.request.urlopen(f"{self.web.base}/").headers["Content-Security-Policy"]
        self.assertIn("default-src 'none'", policy)
        self.assertIn("connect-src 'self'", policy)


@unittest.skipIf(websocket is None, "skipped: python3-websocket is not installed")
class Stopping(unittest.TestCase):
    """SIGTERM to zvweb ends each console in order and tells its page."""

    def test_consoles_end_in_order(self):
        web = fx.Zvweb()
        servers = [fx.Server(), fx.Server("script:never")]
        try:
            live = Console(web, servers[0].node)
            live.ws.send_binary(resize(24, 80))
            live.until(lambda m: m[0] == SCREEN and fx.SHELL_PROMPT.encode() in live.screen)
            waiting = Console(web, servers[1].node)  # its user is still being asked
            waiting.ws.send_binary(resize(24, 80))
            waiting.until(lambda m: m[0] == STATE and m[1] == 2)
            web.popen.send_signal(15)
            for console in (live, waiting):
                console.until_closed()
                self.assertEqual(console.end()[0], 8, console.messages)  # interrupted
                self.assertIn("zvweb is stopping", console.end()[1])
                self.assertIn(console.close_code, (1000, 1001))
            self.assertEqual(servers[0].popen.wait(30), 0, servers[0].err.text())
            servers[0].err.wait_for("the console left")
            self.assertIsNone(web.stop_cleanly())
            self.assertRegex(web.log(), r"session \d+ end: .*; zvweb is stopping")
        finally:
            for server in servers:
                server.stop()
            web.stop()


class CommandLine(unittest.TestCase):
    def run_zvweb(self, *arguments):
        return subprocess.run([fx.program("zvweb"), *arguments], capture_output=True, text=True,
                              timeout=30)

    def test_help_and_usage(self):
        shown = self.run_zvweb("--help")
        self.assertEqual(shown.returncode, 0)
        self.assertIn("--listen ADDRESS:PORT", shown.stdout)
        for arguments, says in [
            (["--listen", "0.0.0.0:8470"], "needs TLS"),
            (["--listen", "192.0.2.1:8470"], "needs TLS"),
            (["--listen", "localhost:8470"], "not an IP address"),
            (["--listen", "127.0.0.1:99999"], "0 to 65535"),
            (["--certificate", "c.pem"], "go together"),
            (["--bogus"], "unknown argument"),
        ]:
            with self.subTest(" ".join(arguments)):
                refused = self.run_zvweb(*arguments)
                self.assertEqual(refused.returncode, 2)
                self.assertIn(says, refused.stderr)

    def test_token_file(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "token")
            with open(path, "w") as file:
                file.write("a-token-of-our-own-1234\n")
            os.chmod(path, 0o644)
            refused = self.run_zvweb("--listen", "127.0.0.1:0", "--token-file", path)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("chmod 600", refused.stderr)
            os.chmod(path, 0o600)
            web = fx.Zvweb(["--token-file", path])
            try:
                self.assertNotIn("a-token-of-our-own", web.url, "the file's token was printed")
                answer = urllib.request.urlopen(f"{web.base}/api/systems?token=a-token-of-our-own-1234")
                self.assertEqual(answer.status, 200)
                self.assertNotIn("a-token-of-our-own", web.log())
            finally:
                self.assertIsNone(web.stop_cleanly())

    @unittest.skipIf(websocket is None, "skipped: python3-websocket is not installed")
    def test_tls(self):
        with tempfile.TemporaryDirectory() as work:
            certificate = os.path.join(work, "cert.pem")
            key = os.path.join(work, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", certificate], check=True, capture_output=True)
            web = fx.Zvweb(["--certificate", certificate, "--key", key])
            try:
                self.assertTrue(web.url.startswith("https://"))
                context = ssl.create_default_context(cafile=certificate)
                answer = urllib.request.urlopen(f"{web.base}/api/systems?token={web.token}",
                                                context=context)
                self.assertEqual(answer.status, 200)
                ws = websocket.create_connection(
                    f"wss://127.0.0.1:{web.port}/console?node=nobody&token={web.token}",
                    sslopt={"ca_certs": certificate}, timeout=30, suppress_origin=True)
                ws.send_binary(bytes([PING]) + b"12345678")
                opcode, data = ws.recv_data()
                self.assertEqual(data, bytes([PONG]) + b"12345678")
                ws.close()
                # Plain HTTP to the TLS port gets nothing.
                with socket.create_connection(("127.0.0.1", web.port), timeout=30) as plain:
                    plain.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertNotIn(b"<html", plain.recv(4096))
            finally:
                self.assertIsNone(web.stop_cleanly())


if __name__ == "__main__":
    unittest.main(verbosity=2)
