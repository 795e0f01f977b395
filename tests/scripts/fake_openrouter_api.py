"""A loopback stand-in of the OpenRouter API, scripted one answer per request.

Chat completions answer from the list of answers given at start. The text model catalogue (GET
models, paged by offset and limit over a synthetic catalogue), the key check (GET key), the image
catalogue (GET images/models) and image generation (POST images) answer by default as the service
does; answers scripted for one of those routes ("models", "key", "images/models", "images") are
served first, one per request. Scripts come with the answers at start or later through
POST /_control {"routes": {ROUTE: [ANSWER, ...]}}.

Imported by the agent script's tests; run on its own (python3 fake_openrouter_api.py ANSWERS LOG) it
serves ANSWERS (a JSON list of chat answers, or an object {"completions": [...], "routes": {...}}),
prints its base address and appends each request it receives to LOG as one JSON line, until it is
terminated.
"""
import base64
import http.server
import json
import struct
import sys
import threading
import time
import urllib.parse
import zlib


# ---- what the stand-in answers ----

def text(piece):
    return {"choices": [{"index": 0, "delta": {"content": piece}}]}


def reasoning(piece):
    return {"choices": [{"index": 0, "delta": {"reasoning": piece}}]}


def tool_call(index, call_id, name, arguments):
    """One call split in two chunks, as the API streams arguments piece by piece."""
    encoded = json.dumps(arguments)
    middle = len(encoded) // 2
    return [
        {"choices": [{"index": 0, "delta": {"tool_calls": [
            {"index": index, "id": call_id, "type": "function",
             "function": {"name": name, "arguments": encoded[:middle]}}]}}]},
        {"choices": [{"index": 0, "delta": {"tool_calls": [
            {"index": index, "function": {"arguments": encoded[middle:]}}]}}]},
    ]


def finish(reason="stop"):
    return {"choices": [{"index": 0, "delta": {}, "finish_reason": reason}]}


def usage(prompt_tokens, completion_tokens, cost):
    return {"choices": [], "usage": {"prompt_tokens": prompt_tokens, "completion_tokens": completion_tokens,
                                     "cost": cost}}


def stream(*chunks):
    return {"kind": "stream", "chunks": list(chunks)}


def status(code, body=None, headers=None):
    return {"kind": "status", "code": code, "body": body or {"error": {"message": "refused", "code": code}},
            "headers": headers or {}}


def raw(code, text, delay=0):
    """A body sent as it stands, JSON or not."""
    return {"kind": "raw", "code": code, "text": text, "delay": delay}


def oversize(code, size):
    """A body of `size` bytes of JSON-looking filler."""
    return {"kind": "oversize", "code": code, "size": size}


def chunked(code, size):
    """A body of `size` bytes sent in chunks as they are made; sending stops when the client goes."""
    return {"kind": "chunked", "code": code, "size": size}


def image(image_format="png", cost=None, delay=0):
    """A generation reply carrying a real tiny image ("png", "jpeg", "webp" or "gif")."""
    return {"kind": "image", "format": image_format, "cost": cost, "delay": delay}


def b64(text):
    """A generation reply whose b64_json is `text` as it stands."""
    return {"kind": "b64", "text": text}


# ---- the images it returns ----

def png(width=480, height=320, colour=(220, 90, 40)):
    """A picture the size of a small generated image: a warm gradient from top to bottom."""
    rows = b"".join(b"\x00" + bytes((colour[0], colour[1] + y * 120 // height, colour[2] + y * 160 // height)) * width
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


# Real 8 × 6 pictures, as a decoder sees them.
JPEG_8X6 = ("/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxO"
            "UlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09P"
            "T09PT09PT09PT0//wAARCAAGAAgDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgED"
            "AwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RF"
            "RkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJ"
            "ytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgEC"
            "BAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNE"
            "RUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbH"
            "yMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwCjRRRXvHiH/9k=")
WEBP_8X6 = "UklGRjgAAABXRUJQVlA4ICwAAADQAQCdASoIAAYAAoBCJaACdLoB+AADsAD+5s7f+N3bmXa3P/izkYjr8AAAAA=="

IMAGES = {
    "png": png,
    "jpeg": lambda: base64.b64decode(JPEG_8X6),
    "webp": lambda: base64.b64decode(WEBP_8X6),
    "gif": lambda: base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="),
}

# ---- the catalogues it serves ----

FEATURED_PRO = "deepseek/deepseek-v4-pro-0813"


def synthetic_catalogue(count=1200):
    """`count` text models: every third reasons, every tenth lacks tools (the client filters it
    out again), one is the second featured model under the catalogue's own name."""
    vendors = ["deepseek", "google", "moonshotai", "openai", "mistralai", "qwen", "meta-llama"]
    entries = []
    for index in range(count):
        vendor = vendors[index % len(vendors)]
        model = ("gemini-%d" % index) if vendor == "google" else ("kimi-k%d" % index if vendor == "moonshotai"
                                                                   else "model-%d" % index)
        parameters = ["temperature"]
        if index % 10 != 9:
            parameters.append("tools")
        if index % 3 == 0:
            parameters.append("reasoning")
        entries.append({"id": "%s/%s" % (vendor, model), "name": "%s %s" % (vendor.title(), model),
                        "architecture": {"input_modalities": ["text"]}, "supported_parameters": parameters})
    if count > 7:
        entries[7] = {"id": FEATURED_PRO, "name": "DeepSeek V4 Pro (catalogue)",
                      "supported_parameters": ["tools", "reasoning"]}
    return entries


IMAGE_CATALOGUE = [
    {"id": "google/gemini-3.1-flash-image", "name": "Gemini 3.1 Flash Image",
     "supported_parameters": {"aspect_ratio": {"values": ["1:1", "16:9", "9:16"]}, "input_references": {"max": 4}}},
    {"id": "openai/gpt-image-2", "name": "GPT Image 2",
     "supported_parameters": {"aspect_ratio": {"values": ["1:1", "3:2"]}, "input_references": {"max": 1}}},
    {"id": "black-forest-labs/flux-3", "name": "Flux 3", "supported_parameters": {}},
]

REFUSED_KEY_MARK = "refused"


class FakeAPI:
    """Serves one scripted answer per POST to /api/v1/chat/completions, the catalogue, key and image
    routes, and records the requests."""

    def __init__(self, answers, log_path=None, routes=None, catalogue=None):
        self.answers = list(answers)
        self.routes = {name: list(items) for name, items in (routes or {}).items()}
        self.catalogue = synthetic_catalogue() if catalogue is None else catalogue
        self.image_catalogue = list(IMAGE_CATALOGUE)
        self.requests = []
        self.lock = threading.Lock()
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *arguments):
                pass

            def record(self, body):
                record = {"method": self.command, "path": self.path, "headers": dict(self.headers), "body": body}
                with api.lock:
                    api.requests.append(record)
                    if log_path:
                        with open(log_path, "a", encoding="utf-8") as log:
                            log.write(json.dumps(record) + "\n")

            def send(self, code, payload, content_type="application/json"):
                if code in (204, 304):
                    payload = b""  # these statuses carry no body
                self.send_response(code)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def route(self):
                path = urllib.parse.urlparse(self.path).path
                prefix = "/api/v1/"
                return path[len(prefix):] if path.startswith(prefix) else path

            def scripted(self, route):
                with api.lock:
                    waiting = api.routes.get(route)
                    return waiting.pop(0) if waiting else None

            def answer_scripted(self, answer):
                """Serves a scripted status, raw or oversize answer; False for other kinds."""
                time.sleep(answer.get("delay", 0))
                if answer["kind"] == "status":
                    self.send(answer["code"], json.dumps(answer["body"]).encode())
                elif answer["kind"] == "raw":
                    self.send(answer["code"], answer["text"].encode())
                elif answer["kind"] == "oversize":
                    self.send(answer["code"], b'{"data": "' + b"x" * max(0, answer["size"] - 12) + b'"}')
                elif answer["kind"] == "chunked":
                    self.send_chunked(answer["code"], answer["size"])
                else:
                    return False
                return True

            def send_chunked(self, code, size):
                self.send_response(code)
                self.send_header("Content-Type", "application/json")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                piece = 1 << 20
                chunk = b"%x\r\n" % piece + b"x" * piece + b"\r\n"  # made once: the client, not Python, sets the pace
                try:
                    for offset in range(0, size, piece):
                        length = min(piece, size - offset)
                        self.wfile.write(chunk if length == piece else b"%x\r\n" % length + b"x" * length + b"\r\n")
                    self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    self.close_connection = True

            def authorised(self):
                return REFUSED_KEY_MARK not in self.headers.get("Authorization", "")

            def do_GET(self):
                self.record(None)
                route = self.route()
                answer = self.scripted(route)
                if answer and self.answer_scripted(answer):
                    return
                if not self.authorised():
                    self.send(401, json.dumps({"error": {"message": "No auth credentials found", "code": 401}}).encode())
                elif route == "models":
                    query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
                    offset = int(query.get("offset", ["0"])[0])
                    limit = int(query.get("limit", ["500"])[0])
                    self.send(200, json.dumps({"data": api.catalogue[offset:offset + limit]}).encode())
                elif route == "key":
                    self.send(200, json.dumps({"data": {"label": "sk-or-v1-...", "usage": 0}}).encode())
                elif route == "images/models":
                    self.send(200, json.dumps({"data": api.image_catalogue}).encode())
                else:
                    self.send(404, json.dumps({"error": {"message": "Not found"}}).encode())

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                route = self.route()
                if route == "_control":
                    script = json.loads(body)
                    with api.lock:
                        for name, items in script.get("routes", {}).items():
                            api.routes.setdefault(name, []).extend(items)
                        if "catalogue" in script:
                            api.catalogue = script["catalogue"]
                        if "image_catalogue" in script:
                            api.image_catalogue = script["image_catalogue"]
                    self.send(200, b"{}")
                    return
                if route == "images":
                    self.record(json.loads(body))
                    self.answer_image(self.scripted(route))
                    return
                record = {"path": self.path, "headers": dict(self.headers), "body": json.loads(body)}
                with api.lock:
                    api.requests.append(record)
                    answer = api.answers.pop(0) if api.answers else status(500)
                    if log_path:
                        with open(log_path, "a", encoding="utf-8") as log:
                            log.write(json.dumps(record) + "\n")
                if answer["kind"] == "status":
                    payload = json.dumps(answer["body"]).encode()
                    self.send_response(answer["code"])
                    for name, value in answer["headers"].items():
                        self.send_header(name, value)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b": OPENROUTER PROCESSING\n\n")
                for chunk in answer["chunks"]:
                    if isinstance(chunk, str) and chunk.startswith("sleep"):
                        time.sleep(float(chunk[5:] or 30))
                        continue
                    data = chunk if isinstance(chunk, str) else json.dumps(chunk)
                    self.wfile.write(b"data: " + data.encode() + b"\n\n")
                    self.wfile.flush()
                if answer["kind"] == "stream":
                    self.wfile.write(b"data: [DONE]\n\n")
                # "drop" answers end here: the connection closes without [DONE].
                self.close_connection = True

            def answer_image(self, answer):
                answer = answer or image()
                if self.answer_scripted(answer):
                    return
                if not self.authorised():
                    self.send(401, json.dumps({"error": {"message": "No auth credentials found", "code": 401}}).encode())
                    return
                if answer["kind"] == "b64":
                    encoded = answer["text"]
                else:
                    encoded = base64.b64encode(IMAGES[answer["format"]]()).decode()
                reply = {"created": 1, "data": [{"b64_json": encoded}]}
                if answer.get("cost") is not None:
                    reply["usage"] = {"cost": answer["cost"]}
                self.send(200, json.dumps(reply).encode())

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return "http://127.0.0.1:%d/api/v1" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def serve_forever(answers_path, log_path):
    with open(answers_path, encoding="utf-8") as handle:
        script = json.load(handle)
    if isinstance(script, list):
        script = {"completions": script}
    api = FakeAPI(script.get("completions", []), log_path, script.get("routes"), script.get("catalogue"))
    print(api.base_url, flush=True)
    api.thread.join()


if __name__ == "__main__":
    serve_forever(sys.argv[1], sys.argv[2])
