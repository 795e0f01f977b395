"""A loopback stand-in of the OpenRouter chat-completions API, scripted one answer per request.

Imported by the agent script's tests; run on its own (python3 fake_openrouter_api.py ANSWERS LOG) it
serves the JSON list of answers in ANSWERS, prints its base address and appends each request it
receives to LOG as one JSON line, until it is terminated.
"""
import http.server
import json
import sys
import threading
import time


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


class FakeAPI:
    """Serves one scripted answer per POST to /api/v1/chat/completions and records the requests."""

    def __init__(self, answers, log_path=None):
        self.answers = list(answers)
        self.requests = []
        self.lock = threading.Lock()
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *arguments):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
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
        api = FakeAPI(json.load(handle), log_path)
    print(api.base_url, flush=True)
    api.thread.join()


if __name__ == "__main__":
    serve_forever(sys.argv[1], sys.argv[2])
