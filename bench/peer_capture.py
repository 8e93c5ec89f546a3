"""Full-page screenshots from the two peer browsers, driven over their own protocols with the
standard library only (used by bench/real-pages).

- Chromium: the DevTools protocol over --remote-debugging-pipe (fd 3 carries commands to the
  browser, fd 4 its answers; each message is JSON ended by a NUL byte). One browser for a run,
  one fresh tab for each page.
- Firefox: WebDriver BiDi over a WebSocket (--remote-debugging-port=0; the browser prints the
  address it listens on). One browser for a run, one fresh tab for each page.

Both force the viewport to the window size asked for and capture the whole document.
"""

import base64
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars", "--remote-debugging-pipe"]


class ProtocolError(Exception):
    pass


def _settle(seconds):
    time.sleep(seconds)


class Chromium:
    """A headless Chromium driven over the DevTools pipe."""

    def __init__(self, binary, timeout):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="real-pages-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # Move the child's ends above the numbers they must take, so that dup2 cannot clobber them.
        a = _high_fd(to_browser_r)
        b = _high_fd(from_browser_w)

        def child_fds():
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.process = subprocess.Popen(
            [binary] + CHROMIUM_FLAGS + ["--user-data-dir=" + self.profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(3, 4, a, b), preexec_fn=child_fds, env=dict(os.environ, HOME=self.profile))
        for fd in (to_browser_r, from_browser_w, a, b):
            os.close(fd)
        self._buffer = b""
        self._next_id = 0
        self._events = []

    def _send(self, method, params=None, session=None):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_browser, data):]
        return self._next_id

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ProtocolError("timed out")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if ready:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    raise ProtocolError("Chromium closed its pipe")
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=None):
        wanted = self._send(method, params, session)
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            message = self._read_message(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise ProtocolError("{}: {}".format(method, message["error"].get("message")))
                return message.get("result", {})
            if "method" in message:
                self._events.append(message)

    def wait_event(self, method, session, deadline):
        while True:
            for i, event in enumerate(self._events):
                if event["method"] == method and event.get("sessionId") == session:
                    del self._events[i]
                    return event
            self._events.append(self._read_message(deadline))

    def capture(self, url, out, width, height, settle=1.0):
        """Writes the whole page as PNG; returns (width, height) of the content in CSS px."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        try:
            session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            self.call("Page.enable", session=session)
            self.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                      "deviceScaleFactor": 1, "mobile": False}, session=session)
            self._events.clear()
            self.call("Page.navigate", {"url": url}, session=session)
            self.wait_event("Page.loadEventFired", session, time.monotonic() + self.timeout)
            _settle(settle)
            metrics = self.call("Page.getLayoutMetrics", session=session)
            size = metrics.get("cssContentSize") or metrics["contentSize"]
            content_height = max(1, int(round(size["height"])))
            shot = self.call("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": width, "height": content_height, "scale": 1}},
                session=session)
            with open(out, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            return width, content_height
        finally:
            try:
                self.call("Target.closeTarget", {"targetId": target}, timeout=10)
            except ProtocolError:
                pass

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except (ProtocolError, OSError):
            pass
        _end(self.process)
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        _remove(self.profile)


def _high_fd(fd):
    import fcntl
    return fcntl.fcntl(fd, fcntl.F_DUPFD, 10)


def _remove(folder):
    """Removes a profile; the browser's helper processes may still write into it for a moment
    after the browser itself has gone."""
    for _ in range(3):
        shutil.rmtree(folder, ignore_errors=True)
        time.sleep(1)
        if not os.path.exists(folder):
            return
    shutil.rmtree(folder, ignore_errors=True)


def _end(process):
    if process.poll() is None:
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class WebSocket:
    """A minimal WebSocket client (RFC 6455): text frames, masked as a client must."""

    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET {} HTTP/1.1\r\nHost: {}:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .format(path, host, port, key).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ProtocolError("the WebSocket handshake was cut off")
            head += chunk
        head, self._buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ProtocolError("WebSocket refused: " + head.split(b"\r\n", 1)[0].decode(errors="replace"))

    def _exact(self, n):
        while len(self._buffer) < n:
            chunk = self.sock.recv(max(1 << 20, n - len(self._buffer)))
            if not chunk:
                raise ProtocolError("the WebSocket was closed")
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload)) if n < 4096 else _mask(payload, mask)
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            opcode, n = first & 0x0F, second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if second & 0x80 else None
            payload = self._exact(n)
            if mask:
                payload = _mask(payload, mask)
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode == 0x8:
                raise ProtocolError("the WebSocket was closed")
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def _mask(payload, mask):
    n = len(payload)
    key = int.from_bytes((mask * (n // 4 + 1))[:n], "big")
    return (int.from_bytes(payload, "big") ^ key).to_bytes(n, "big")


FIREFOX_PREFS = {
    "app.update.enabled": False, "app.update.auto": False, "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore", "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False, "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False, "extensions.update.enabled": False,
    "browser.aboutwelcome.enabled": False, "network.dns.disableIPv6": True,
    "dom.disable_open_during_load": False, "browser.tabs.warnOnClose": False,
    "network.captive-portal-service.enabled": False, "network.connectivity-service.enabled": False,
    "browser.newtabpage.enabled": False, "services.settings.server": "http://127.0.0.1:9/",
}


FIREFOX_PIECE = 16000


class Firefox:
    """A headless Firefox driven over WebDriver BiDi."""

    def __init__(self, binary, timeout):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="real-pages-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for key, value in FIREFOX_PREFS.items():
                f.write("user_pref({}, {});\n".format(json.dumps(key), json.dumps(value)))
        env = dict(os.environ, MOZ_HEADLESS="1", HOME=self.profile)
        self.process = subprocess.Popen(
            [binary, "--headless", "--no-remote", "--profile", self.profile, "--remote-debugging-port=0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        found = {}

        def read_errors():
            for line in self.process.stderr:
                match = re.search(rb"WebDriver BiDi listening on ws://([0-9.]+):(\d+)", line)
                if match and "address" not in found:
                    found["address"] = (match.group(1).decode(), int(match.group(2)))

        threading.Thread(target=read_errors, daemon=True).start()
        deadline = time.monotonic() + timeout
        while "address" not in found:
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise ProtocolError("Firefox did not offer WebDriver BiDi")
            time.sleep(0.1)
        self.socket = WebSocket(found["address"][0], found["address"][1], "/session", timeout)
        self._next_id = 0
        self.call("session.new", {"capabilities": {}})

    def call(self, method, params=None, timeout=None):
        self._next_id += 1
        wanted = self._next_id
        self.socket.sock.settimeout(timeout or self.timeout)
        self.socket.send(json.dumps({"id": wanted, "method": method, "params": params or {}}))
        while True:
            try:
                message = json.loads(self.socket.receive())
            except socket.timeout:
                raise ProtocolError("timed out")
            if message.get("id") == wanted:
                if message.get("type") == "error":
                    raise ProtocolError("{}: {} {}".format(method, message.get("error"), message.get("message")))
                return message.get("result", {})

    def capture(self, url, out, width, height, settle=1.0):
        context = self.call("browsingContext.create", {"type": "tab"})["context"]
        try:
            self.call("browsingContext.setViewport", {"context": context,
                      "viewport": {"width": width, "height": height}})
            try:
                self.call("browsingContext.navigate", {"context": context, "url": url, "wait": "complete"})
            except ProtocolError:
                # A frame whose address the closed network refuses can fail the whole navigation
                # (nbsphinx's YouTube frame: "Address rejected") though the page itself loaded.
                if not self._loaded(context, url):
                    raise
            _settle(settle)
            try:
                shot = self.call("browsingContext.captureScreenshot", {"context": context, "origin": "document"})
                with open(out, "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
            except ProtocolError as error:
                if "exceeds the maximum" not in str(error):
                    raise
                self._capture_in_pieces(context, out)
        finally:
            try:
                self.call("browsingContext.close", {"context": context}, timeout=10)
            except (ProtocolError, OSError):
                pass

    def _loaded(self, context, url):
        """Whether the tab shows `url` loaded to the end, waiting for it up to the timeout."""
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            state = self.call("script.evaluate", {
                "expression": "[location.href, document.readyState]",
                "target": {"context": context}, "awaitPromise": False})["result"]["value"]
            href, ready = (v["value"] for v in state)
            if href != url:
                return False
            if ready == "complete":
                return True
            time.sleep(0.2)
        return False

    def _capture_in_pieces(self, context, out):
        """Firefox refuses a document screenshot taller than its largest canvas (about 32,000 px):
        the document is captured in clips of FIREFOX_PIECE px, one below the other, and joined."""
        import io
        from PIL import Image
        Image.MAX_IMAGE_PIXELS = None
        size = self.call("script.evaluate", {
            "expression": "[document.documentElement.scrollWidth, document.documentElement.scrollHeight]",
            "target": {"context": context}, "awaitPromise": False})["result"]["value"]
        width, height = (int(v["value"]) for v in size)
        whole = None
        for top in range(0, height, FIREFOX_PIECE):
            clip = {"type": "box", "x": 0, "y": top, "width": width, "height": min(FIREFOX_PIECE, height - top)}
            shot = self.call("browsingContext.captureScreenshot",
                             {"context": context, "origin": "document", "clip": clip})
            piece = Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")
            if whole is None:
                whole = Image.new("RGB", (piece.size[0], height), "white")
            whole.paste(piece, (0, top))
        whole.save(out)

    def close(self):
        sock = getattr(self, "socket", None)
        if sock:
            try:
                self.call("browser.close", timeout=10)
            except (ProtocolError, OSError):
                pass
            sock.close()
        _end(self.process)
        _remove(self.profile)
