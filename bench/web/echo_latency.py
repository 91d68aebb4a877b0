"""Keystroke-to-echo latency of a remote console, two ways in one run, to
the same workstation (a `zvconsole serve` on this machine, node name kept):

  browser   zvweb's page in headless Chromium: from the KEYS message leaving
            the page to the first SCREEN message after it (the page's own
            measurement, exposed on #status as data-echo-ms)
  socket    a bare WebSocket client of zvweb (no browser): from the KEYS
            message sent to the first SCREEN message back, which parts
            zvweb's own cost from the browser's
  terminal  `zvconsole connect` on a pseudo-terminal: from the key written
            to the terminal to its echo read back

Each sample is one key ('x', then a backspace, alternately) answered by the
remote terminal's echo. Prints the median, 90th and 99th percentiles.

  web_echo_latency [SAMPLES]      (default 200)"""

import os
import pty
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "web"))
import zvweb_fixture as fx  # noqa: E402


def percentiles(samples):
    ordered = sorted(samples)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]  # noqa: E731
    return statistics.median(ordered), pick(0.90), pick(0.99)


def browser_samples(node, count):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    web = fx.Zvweb()
    server = fx.Server(node=node)
    browser = fx.Browser()
    try:
        driver = browser.driver
        driver.get(web.url)
        WebDriverWait(driver, 30).until(lambda d: "Not connected" in d.find_element(By.ID, "state").text)
        driver.find_element(By.ID, "node").send_keys(node)
        driver.find_element(By.ID, "connect").click()
        WebDriverWait(driver, 30).until(
            lambda d: d.find_element(By.ID, "state").get_attribute("data-phase") == "connected")
        rows = "return document.querySelector('#terminal .xterm-rows').textContent"
        WebDriverWait(driver, 30).until(lambda d: fx.SHELL_PROMPT.strip() in d.execute_script(rows))
        keys = driver.find_element(By.CSS_SELECTOR, "#terminal .xterm-helper-textarea")
        status = driver.find_element(By.ID, "status")
        samples = []
        for i in range(count):
            before = int(status.get_attribute("data-echo-count") or 0)
            keys.send_keys("x" if i % 2 == 0 else "\b")
            WebDriverWait(driver, 10, poll_frequency=0.001).until(
                lambda d: int(status.get_attribute("data-echo-count") or 0) > before)
            samples.append(float(status.get_attribute("data-echo-ms")))
        return samples
    finally:
        browser.quit()
        server.stop()
        web.stop()


def socket_samples(node, count):
    import socket

    import websocket

    web = fx.Zvweb()
    server = fx.Server(node=node)
    try:
        ws = websocket.create_connection(
            f"ws://127.0.0.1:{web.port}/console?node={node}&token={web.token}",
            suppress_origin=True, timeout=30)
        ws.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ws.send_binary(bytes([2, 0, 24, 0, 80]))
        screen = b""
        while fx.SHELL_PROMPT.encode() not in screen:
            data = ws.recv_data()[1]
            if data[:1] == b"\x81":
                screen += data[1:]
        samples = []
        for i in range(count):
            key = b"x" if i % 2 == 0 else b"\x7f"
            start = time.perf_counter()
            ws.send_binary(b"\x01" + key)
            while ws.recv_data()[1][:1] != b"\x81":
                pass
            samples.append((time.perf_counter() - start) * 1000)
        ws.send_binary(b"\x04")
        ws.close()
        server.popen.wait(30)
        return samples
    finally:
        server.stop()
        web.stop()


def read_until(fd, wanted, timeout=30):
    seen = b""
    deadline = time.monotonic() + timeout
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(f"no {wanted!r} in {seen[-200:]!r}")
        seen += os.read(fd, 65536)
    return seen


def terminal_samples(node, count):
    server = fx.Server(node=node)
    pid, master = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(fx.program("zvconsole"),
                 ["zvconsole", "connect", "--node", fx.unique_node("bench-console"), "--to", node])
    try:
        read_until(master, fx.SHELL_PROMPT.encode())
        samples = []
        for i in range(count):
            key, echo = (b"x", b"x") if i % 2 == 0 else (b"\x7f", b"\b")
            start = time.perf_counter()
            os.write(master, key)
            read_until(master, echo, 10)
            samples.append((time.perf_counter() - start) * 1000)
        os.write(master, b"\x1dq")  # Ctrl-] q leaves
        os.waitpid(pid, 0)
        return samples
    finally:
        os.close(master)
        server.stop()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    why = fx.missing_browser()
    if why:
        print(f"web_echo_latency: skipped: {why}")
        return 0
    node = fx.unique_node("bench-desk")
    results = [("browser (zvweb, Chromium)", browser_samples(node, count)),
               ("socket (zvweb, no browser)", socket_samples(node, count)),
               ("terminal (zvconsole connect)", terminal_samples(node, count))]
    print(f"keystroke-to-echo latency to {node}, {count} keys each, ms")
    print(f"{'console':32} {'median':>8} {'p90':>8} {'p99':>8}")
    for name, samples in results:
        median, p90, p99 = percentiles(samples)
        print(f"{name:32} {median:8.2f} {p90:8.2f} {p99:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
