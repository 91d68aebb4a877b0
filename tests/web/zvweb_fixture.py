"""Shared pieces of zvweb's tests: a zvweb and a `zvconsole serve` run as
real processes, their output gathered, and a headless Chromium to drive the
page. Every wait is on a condition (text that appears, a process that ends),
with a deadline only as a guard against a hang."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import uuid

BIN = os.environ.get("ZV_TEST_BIN_DIR", "")
SKIP = 77  # CTest's skip code for these tests (SKIP_RETURN_CODE)
SHELL_PROMPT = "zv-prompt$ "


def program(name):
    path = os.path.join(BIN, name)
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{path} is missing (ZV_TEST_BIN_DIR={BIN!r})")
    return path


def unique_node(prefix):
    return f"{prefix}-{os.getpid()}-{uuid.uuid4().hex[:8]}"


def wait_until(condition, timeout, what):
    """Polls condition() until it gives a true value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class Output:
    """A pipe read to the end on a thread of its own."""

    def __init__(self, stream):
        self._text = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.readline(), b""):
            with self._lock:
                self._text.append(chunk.decode("utf-8", "replace"))

    def text(self):
        with self._lock:
            return "".join(self._text)

    def wait_for(self, pattern, timeout=30):
        return wait_until(lambda: re.search(pattern, self.text()), timeout,
                          f"{pattern!r} in:\n{self.text()}")


class Process:
    def __init__(self, argv, env=None, stdin=subprocess.DEVNULL):
        full = dict(os.environ)
        full.update(env or {})
        self.popen = subprocess.Popen(argv, env=full, stdin=stdin, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        self.out = Output(self.popen.stdout)
        self.err = Output(self.popen.stderr)

    def stop(self, signal_number=15, timeout=20):
        if self.popen.poll() is None:
            self.popen.send_signal(signal_number)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        for stream in (self.popen.stdout, self.popen.stderr):
            stream.close()
        return self.popen.returncode


class Zvweb(Process):
    """zvweb on a free loopback port; url is the page's address with the token."""

    def __init__(self, extra=(), env=None):
        super().__init__([program("zvweb"), "--listen", "127.0.0.1:0", *extra], env=env)
        match = self.out.wait_for(r"zvweb: open (http\S+)")
        self.url = match.group(1)
        self.base = re.match(r"(https?://[^/]+)/", self.url).group(1)
        self.port = int(re.search(r":(\d+)/", self.url).group(1))
        token = re.search(r"token=([0-9a-f]+)", self.url)
        self.token = token.group(1) if token else None

    def log(self):
        return self.err.text()

    def stop_cleanly(self):
        """Stops zvweb; a failure message when it did not end well, else None."""
        status = self.stop()
        log = self.log()
        for word in ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"):
            if word in log:
                return f"a sanitizer spoke in zvweb or a console process:\n{log}"
        if status != 0:
            return f"zvweb ended with status {status}:\n{log}"
        if "stopped" not in log:
            return f"zvweb did not stop in order:\n{log}"
        return None


class Server(Process):
    """`zvconsole serve` with its consent prompt answered by a script."""

    def __init__(self, prompt="script:yes", node=None, wait=120):
        self.node = node or unique_node("web-serve")
        super().__init__(
            [program("zvconsole"), "serve", "--node", self.node, "--wait", str(wait)],
            env={"WZVIPC_FEATURES": "0x10", "ZV_PROMPT": prompt, "SHELL": "/bin/sh",
                 "PS1": SHELL_PROMPT, "TERM": "dumb"})
        self.err.wait_for(re.escape("zvconsole: waiting for a console as " + self.node))


def chromium_path():
    """Chromium from CHROMIUM (a path), else from PATH; None when there is none."""
    configured = os.environ.get("CHROMIUM")
    if configured:
        return configured if os.access(configured, os.X_OK) else None
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def missing_browser():
    """Why the browser tests cannot run here, or None when they can."""
    if chromium_path() is None:
        return "chromium is not installed (Debian: chromium); set CHROMIUM to its path"
    if shutil.which("chromedriver") is None:
        return "chromedriver is not installed (Debian: chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    return None


class Browser:
    """A headless Chromium with a new, empty profile, driven by chromedriver."""

    def __init__(self, width=1000, height=700):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="zvweb-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium_path()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={self.profile}",
                     f"--window-size={width},{height}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")),
                                       options=options)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
