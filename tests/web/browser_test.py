"""zvweb in a real browser: headless Chromium opens the page, reaches a
`zvconsole serve` on this machine whose consent prompt a script answers,
types a command and sees its output, resizes the window and sees
`stty size` follow, leaves, and sees each refusal named on the page."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvweb_fixture as fx  # noqa: E402

WHY_NOT = fx.missing_browser()
if WHY_NOT is None:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait


class PageTest(unittest.TestCase):
    def setUp(self):
        self.processes = []
        self.web = self.start(fx.Zvweb())
        self.browser = fx.Browser()
        self.addCleanup(self.browser.quit)
        self.driver = self.browser.driver

    def tearDown(self):
        for process in reversed(self.processes[1:]):
            process.stop()
        problem = self.web.stop_cleanly()
        if problem:
            self.fail(problem)

    def start(self, process):
        self.processes.append(process)
        return process

    def wait(self, condition, what, timeout=30):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
                lambda driver: condition())
        except Exception as error:  # noqa: BLE001 - the message says what was awaited
            raise AssertionError(f"timed out waiting for {what}; state line: "
                                 f"{self.state()!r}; terminal: {self.screen()[-400:]!r}\n"
                                 f"zvweb log:\n{self.web.log()}") from error

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def state(self):
        return self.element("state").text

    def screen(self):
        return self.driver.execute_script(
            "const rows = document.querySelector('#terminal .xterm-rows');"
            "return rows ? Array.from(rows.children).map(r => r.textContent).join('\\n') : '';")

    def open_page(self, url=None):
        self.driver.get(url or self.web.url)
        self.wait(lambda: "Not connected" in self.state() or "token" in self.state(),
                  "the page to load")

    def connect(self, node):
        field = self.element("node")
        field.clear()
        field.send_keys(node)
        self.element("connect").click()

    def type(self, text):
        self.driver.find_element(By.CSS_SELECTOR, "#terminal .xterm-helper-textarea").send_keys(text)

    def size(self):
        rows, columns = self.element("terminal").get_attribute("data-size").split("x")
        return int(rows), int(columns)


@unittest.skipIf(WHY_NOT is not None, f"skipped: {WHY_NOT}")
class Session(PageTest):
    def test_type_resize_and_leave(self):
        server = self.start(fx.Server("script:yes@300"))
        self.open_page()
        self.assertNotIn("token=", self.driver.current_url, "the token stays in the address bar")
        self.connect(server.node)
        self.wait(lambda: "waiting for the user at " + server.node in self.state(),
                  "the consent state")
        self.assertRegex(self.state(), r"s left to answer")
        self.wait(lambda: self.element("state").get_attribute("data-phase") == "connected",
                  "the session to be up")
        self.assertIn("connected to " + server.node, self.state())
        self.wait(lambda: fx.SHELL_PROMPT.strip() in self.screen(), "the remote prompt")

        # The quotes keep the echo of the typed line from matching the output.
        self.type("echo hel''lo-$((6*7))\n")
        self.wait(lambda: "hello-42" in self.screen(), "the command's output")

        before = self.size()
        self.type("stty size\n")
        self.wait(lambda: f"{before[0]} {before[1]}" in self.screen(), "stty size before")
        self.driver.set_window_size(1300, 900)
        self.wait(lambda: self.size() != before, "the terminal to follow the window")
        after = self.size()
        self.assertGreater(after[0], before[0])
        self.assertGreater(after[1], before[1])
        self.type("clear; stty size\n")
        self.wait(lambda: f"{after[0]} {after[1]}" in self.screen(), "stty size after")

        status = self.element("status").text
        self.assertIn("connected to " + server.node, status)
        self.assertRegex(status, r"round trip [0-9.]+ ms")
        self.assertRegex(status, r"received [0-9.]+ (B|KiB)")

        shot = os.environ.get("ZV_WEB_SCREENSHOT")
        if shot:
            self.type("clear; echo managed from the browser; uname -s; stty size\n")
            self.wait(lambda: "managed from the browser" in self.screen(), "the last output")
            self.driver.save_screenshot(shot)

        self.element("leave").click()
        self.wait(lambda: self.element("state").get_attribute("data-phase") == "ended",
                  "the session's end")
        self.assertIn("finished: you left the session", self.state())
        self.assertEqual(server.popen.wait(30), 0, server.err.text())
        server.err.wait_for("the console left")
        log = fx.wait_until(lambda: re.search(
            r"session (\d+) end: from 127\.0\.0\.1:\d+ to " + re.escape(server.node) +
            r", outcome: finished \(you left the session\), duration [0-9.]+ s", self.web.log()),
            30, "the session's end in the log")
        self.assertRegex(self.web.log(), rf"session {log.group(1)} start: from 127\.0\.0\.1:\d+ to "
                         + re.escape(server.node))

    def test_shell_exit_is_named(self):
        server = self.start(fx.Server())
        self.open_page()
        self.connect(server.node)
        self.wait(lambda: fx.SHELL_PROMPT.strip() in self.screen(), "the remote prompt")
        self.type("exit 3\n")
        self.wait(lambda: "the remote shell exited with status 3" in self.state(),
                  "the shell's end on the page")
        self.assertEqual(self.element("state").get_attribute("data-outcome"), "finished")

    def test_closing_the_page_ends_the_session_in_order(self):
        server = self.start(fx.Server())
        self.open_page()
        self.connect(server.node)
        self.wait(lambda: fx.SHELL_PROMPT.strip() in self.screen(), "the remote prompt")
        self.driver.get("about:blank")
        self.assertEqual(server.popen.wait(30), 0, server.err.text())
        server.err.wait_for("the console left")
        fx.wait_until(lambda: re.search(r"session \d+ end: .*; the page closed the console",
                                        self.web.log()), 30, "the page's leaving in the log")


@unittest.skipIf(WHY_NOT is not None, f"skipped: {WHY_NOT}")
class Consoles(PageTest):
    """Several consoles in one page: each its own terminal, state and end."""

    def pane_screen(self, console):
        return self.driver.execute_script(
            "const rows = document.querySelector("
            "  '#terminal .console[data-console=\"' + arguments[0] + '\"] .xterm-rows');"
            "return rows ? Array.from(rows.children).map(r => r.textContent).join('\\n') : '';",
            console)

    def type_into(self, console, text):
        self.driver.find_element(
            By.CSS_SELECTOR,
            f'#terminal .console[data-console="{console}"] .xterm-helper-textarea').send_keys(text)

    def tab(self, console, part):
        return self.driver.find_element(
            By.CSS_SELECTOR, f'#consoles .tab[data-console="{console}"] .{part}')

    def front(self):
        return self.element("terminal").get_attribute("data-console")

    def open_console(self, server):
        before = set(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#terminal .console'))"
            ".map(p => p.dataset.console);"))
        self.connect(server.node)
        console = self.wait(lambda: next(
            (c for c in self.driver.execute_script(
                "return Array.from(document.querySelectorAll('#terminal .console'))"
                ".map(p => p.dataset.console);") if c not in before), None),
            "a new console on the page")
        self.wait(lambda: self.front() == console, "the new console in front")
        self.wait(lambda: "connected to " + server.node in self.state(),
                  f"the console to {server.node} to be up")
        self.wait(lambda: fx.SHELL_PROMPT.strip() in self.pane_screen(console),
                  f"the prompt of {server.node}")
        return console

    def show(self, console, node):
        self.tab(console, "tab-pick").click()
        self.wait(lambda: self.front() == console, f"console {console} in front")
        self.assertIn("connected to " + node, self.state())
        self.assertIn("connected to " + node, self.element("status").text)

    def test_two_consoles_in_one_page(self):
        first = self.start(fx.Server())
        second = self.start(fx.Server())
        self.open_page()
        one = self.open_console(first)
        two = self.open_console(second)
        self.assertNotEqual(one, two)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#consoles .tab")), 2)

        # The quotes keep the echo of the typed line from matching the output.
        self.type_into(two, "echo two''-$((6*7))\n")
        self.wait(lambda: "two-42" in self.pane_screen(two), "the output in the second console")

        self.show(one, first.node)
        self.type_into(one, "echo one''-$((5*5))\n")
        self.wait(lambda: "one-25" in self.pane_screen(one), "the output in the first console")
        self.assertNotIn("two-42", self.pane_screen(one), "output reached the wrong console")

        self.show(two, second.node)
        self.type_into(two, "echo again''-$((2*4))\n")
        self.wait(lambda: "again-8" in self.pane_screen(two), "the second console again")
        self.assertNotIn("one-25", self.pane_screen(two), "output reached the wrong console")
        self.assertIn("two-42", self.pane_screen(two))

        # Closing the first console ends its session alone.
        self.tab(one, "tab-close").click()
        self.assertEqual(first.popen.wait(30), 0, first.err.text())
        first.err.wait_for("the console left")
        fx.wait_until(lambda: re.search(
            r"session \d+ end: from 127\.0\.0\.1:\d+ to " + re.escape(first.node) +
            r", outcome: finished", self.web.log()), 30, "the first console's end in the log")
        self.assertFalse(self.driver.find_elements(
            By.CSS_SELECTOR, f'#terminal .console[data-console="{one}"]'))
        self.wait(lambda: self.front() == two, "the second console in front")
        self.assertIn("connected to " + second.node, self.state())
        self.assertEqual(self.element("state").get_attribute("data-phase"), "connected")
        self.type_into(two, "echo still''-$((9*9))\n")
        self.wait(lambda: "still-81" in self.pane_screen(two), "the second console after the close")
        self.assertIsNone(second.popen.poll(), "the second console's server ended")
        self.assertNotRegex(self.web.log(), r"session \d+ end: from \S+ to " + re.escape(second.node))

        # Leave ends the console in front; its end is named on its own lines.
        self.element("leave").click()
        self.wait(lambda: self.element("state").get_attribute("data-phase") == "ended",
                  "the second console's end")
        self.assertIn("finished: you left the session", self.state())
        self.assertIn("[zvweb: finished:", self.pane_screen(two))
        self.assertEqual(second.popen.wait(30), 0, second.err.text())


@unittest.skipIf(WHY_NOT is not None, f"skipped: {WHY_NOT}")
class Refusals(PageTest):
    # (name, the serving side's prompt answer, what the page names, its words)
    CASES = [
        ("refused", "script:no@1500", "refused", "refused the session"),
        ("no answer", "script:never", "no answer", "did not answer within 15 seconds"),
    ]

    def test_consent_outcomes_are_named(self):
        for name, prompt, outcome, words in self.CASES:
            with self.subTest(name):
                server = self.start(fx.Server(prompt))
                self.open_page()
                self.connect(server.node)
                self.wait(lambda: "waiting for the user at " + server.node in self.state(),
                          "the consent state")
                self.wait(lambda: self.element("state").get_attribute("data-outcome") == outcome,
                          f"the outcome {outcome!r}", timeout=45)
                self.assertIn(f"Session ended: {outcome}: the user at {server.node} {words}",
                              self.state())
                self.assertIn(f"[zvweb: {outcome}:", self.screen())
                fx.wait_until(lambda: re.search(
                    r"session \d+ end: from \S+ to " + re.escape(server.node) +
                    rf", outcome: {outcome} \(", self.web.log()), 30, "the outcome in the log")

    def test_a_busy_node_is_named(self):
        server = self.start(fx.Server())
        self.open_page()
        self.connect(server.node)
        self.wait(lambda: fx.SHELL_PROMPT.strip() in self.screen(), "the first session")
        second = fx.Browser()
        self.addCleanup(second.quit)
        second.driver.get(self.web.url)
        WebDriverWait(second.driver, 30).until(
            lambda d: "Not connected" in d.find_element(By.ID, "state").text)
        second.driver.find_element(By.ID, "node").send_keys(server.node)
        second.driver.find_element(By.ID, "connect").click()
        WebDriverWait(second.driver, 45, poll_frequency=0.05).until(
            lambda d: d.find_element(By.ID, "state").get_attribute("data-outcome") == "busy")
        self.assertIn("busy serving another console",
                      second.driver.find_element(By.ID, "state").text)

    def test_a_node_nobody_serves_is_named(self):
        self.open_page()
        node = fx.unique_node("nobody")
        self.connect(node)
        self.wait(lambda: self.element("state").get_attribute("data-phase") == "ended",
                  "the session's end", timeout=45)
        self.assertIn("Session ended: unreachable: " + node + " cannot be reached", self.state())


@unittest.skipIf(WHY_NOT is not None, f"skipped: {WHY_NOT}")
class Login(PageTest):
    def test_wrong_token_then_typed_token(self):
        self.open_page(self.web.base + "/?token=0123456789abcdef0123456789abcdef")
        self.wait(lambda: "The login token is wrong" in self.state(), "the token's refusal")
        self.assertTrue(self.element("token").is_displayed())
        fx.wait_until(lambda: "/api/systems?token=...: wrong login token" in self.web.log(), 30,
                      "the refusal in the log")
        self.assertNotIn("0123456789abcdef", self.web.log(), "a token reached the log")
        self.element("token").send_keys(self.web.token)
        self.element("login-button").click()
        self.wait(lambda: self.state().startswith("Not connected"), "the login")
        self.assertFalse(self.element("token").is_displayed())
        self.assertNotIn(self.web.token, self.web.log(), "the token reached the log")

    def test_no_token_asks_for_one(self):
        self.open_page(self.web.base + "/")
        self.wait(lambda: "Give the login token" in self.state(), "the token's request")

    def test_page_refuses_an_option_like_node_name(self):
        self.open_page()
        for name in ("-L:x", "/N:other", "@list"):
            with self.subTest(name):
                self.connect(name)
                self.wait(lambda: "may not begin with" in self.state(), "the name's refusal")
        self.assertNotIn("session 1 start", self.web.log())


if __name__ == "__main__":
    if WHY_NOT is not None:
        print(f"SKIP: {WHY_NOT}")
        sys.exit(fx.SKIP)
    unittest.main(verbosity=2)
