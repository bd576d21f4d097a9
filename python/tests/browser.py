"""Debian's chromium, headless, driven over the DevTools protocol on a pipe (fds 3 and 4
of the browser: messages of JSON, each ended by a NUL byte), with nothing but the
standard library. Opens pages and tells what they logged, what they fetched and what a
script of the test finds in them."""

import json
import os
import select
import shutil
import signal
import time

# Long enough for a loaded machine; a page of ours loads in well under a second.
DEADLINE = 60


def chromium_path():
    return shutil.which("chromium")


class Browser:
    """One headless chromium with a fresh profile under `folder`; use as a context."""

    def __init__(self, folder):
        self.folder = folder
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.pid = None

    def __enter__(self):
        profile = os.path.join(self.folder, "profile")
        os.mkdir(profile)
        args = [chromium_path(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium refuses to run as root inside its sandbox
        commands, self.to_browser = os.pipe()
        self.from_browser, replies = os.pipe()
        self.log_path = os.path.join(self.folder, "chromium.log")
        log = os.open(self.log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        nothing = os.open(os.devnull, os.O_RDONLY)
        env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=self.folder, XDG_CACHE_HOME=self.folder)
        try:
            self.pid = os.posix_spawn(args[0], args + ["about:blank"], env, setsid=True, file_actions=[
                (os.POSIX_SPAWN_DUP2, nothing, 0), (os.POSIX_SPAWN_DUP2, log, 1),
                (os.POSIX_SPAWN_DUP2, log, 2), (os.POSIX_SPAWN_DUP2, commands, 3),
                (os.POSIX_SPAWN_DUP2, replies, 4)])
        finally:
            for fd in (commands, replies, log, nothing):
                os.close(fd)
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            for domain in ("Page", "Runtime", "Log", "Network"):
                self.call(domain + ".enable", session=self.session)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *_):
        try:
            self.call("Browser.close", timeout=10)
        except (OSError, EOFError, TimeoutError, RuntimeError):
            pass
        for fd in (self.to_browser, self.from_browser):
            os.close(fd)
        # Wait for the browser to end (a pidfd: no polling); it takes its helpers along.
        # Its process group goes too when it does not end in time.
        pidfd = os.pidfd_open(self.pid)
        try:
            if not select.select([pidfd], [], [], 10)[0]:
                os.killpg(self.pid, signal.SIGKILL)
        finally:
            os.close(pidfd)
        os.waitpid(self.pid, 0)
        try:
            os.killpg(self.pid, signal.SIGKILL)  # a helper that outlived it
        except ProcessLookupError:
            pass

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def _send(self, method, params, session):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def _read(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("chromium did not answer within %d s; its log:\n%s"
                                   % (DEADLINE, self.log_text()[-3000:]))
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise EOFError("chromium ended; its log:\n%s" % self.log_text()[-3000:])
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=DEADLINE):
        """Sends a command and returns its result; events that come first are kept."""
        wanted = self._send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self._read(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]
            self.events.append(message)

    def open(self, path):
        """Loads a file and waits for its load event; returns the events of the load."""
        self.events = []
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session=self.session)
        deadline = time.monotonic() + DEADLINE
        while not any(e.get("method") == "Page.loadEventFired" for e in self.events):
            self.events.append(self._read(deadline))
        return list(self.events)

    def evaluate(self, expression):
        """The value of a script run in the page (as JSON values)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session=self.session)
        if "exceptionDetails" in result:
            raise RuntimeError("the script failed in the page: %s" % result["exceptionDetails"])
        return result["result"].get("value")


def problems(events):
    """What a page's load said is wrong: console errors and warnings, uncaught
    exceptions, browser log entries of level error or warning."""
    found = []
    for e in events:
        method, params = e.get("method"), e.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning", "assert"):
            found.append("console %s: %s" % (params["type"], params.get("args")))
        elif method == "Runtime.exceptionThrown":
            found.append("exception: %s" % params.get("exceptionDetails"))
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
            found.append("log %s: %s" % (params["entry"]["level"], params["entry"].get("text")))
    return found


def fetched(events):
    """The URLs the page asked for."""
    return [e["params"]["request"]["url"] for e in events if e.get("method") == "Network.requestWillBeSent"]
