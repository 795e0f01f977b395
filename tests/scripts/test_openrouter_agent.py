"""The OpenRouter agent script against a loopback stand-in of the chat-completions API."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT_PATH = os.path.join(os.environ["ZUDEV_SCRIPTS_DIR"], "openrouter-agent.py")
KEY = "sk-or-v1-loopback-test-key-0123456789"

KEY_MISSING = "Ajoute une cl\u00e9 API dans Param\u00e8tres \u2192 OpenRouter."
KEY_REFUSED = "La cl\u00e9 OpenRouter a \u00e9t\u00e9 refus\u00e9e. V\u00e9rifie-la dans Param\u00e8tres \u2192 OpenRouter."
UNAVAILABLE = "OpenRouter est temporairement indisponible. R\u00e9essaie."
UNREADABLE = "R\u00e9ponse OpenRouter illisible."
RATE_LIMITED = "OpenRouter limite le nombre de requ\u00eates pour le moment. R\u00e9essaie dans quelques minutes."
CONNECTION_LOST = "Connexion \u00e0 OpenRouter perdue. V\u00e9rifie le r\u00e9seau et r\u00e9essaie."


from fake_openrouter_api import FakeAPI, finish, reasoning, status, stream, text, tool_call, usage


class OpenRouterAgent(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root, True)
        self.project = os.path.join(self.root, "project")
        os.makedirs(os.path.join(self.project, ".git"))
        self.key_path = os.path.join(self.root, "openrouter.key")
        with open(self.key_path, "w") as handle:
            handle.write(KEY)

    def serve(self, *answers):
        api = FakeAPI(answers)
        self.addCleanup(api.close)
        return api

    def request(self, **changes):
        request = {"model": "deepseek/deepseek-v4.1-flash-1017", "cwd": self.project, "key_path": self.key_path,
                   "conversation_script": "", "prompt": "Bonjour", "project_doc_budget": 32768,
                   "attachments": []}
        request.update(changes)
        return request

    def environment(self, api):
        environment = {name: value for name, value in os.environ.items() if "proxy" not in name.lower()}
        environment["ZUDEV_OPENROUTER_BASE_URL"] = api.base_url
        environment["HOME"] = self.root
        return environment

    def start(self, api, request):
        process = subprocess.Popen([sys.executable, "-u", SCRIPT_PATH], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.root,
                                   env=self.environment(api), start_new_session=True)
        process.stdin.write(json.dumps(request).encode())
        process.stdin.close()
        return process

    def run_agent(self, api, request=None, stdin=None):
        if stdin is None:
            stdin = json.dumps(request or self.request()).encode()
        result = subprocess.run([sys.executable, "-u", SCRIPT_PATH], input=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.root, env=self.environment(api), timeout=60)
        self.assertEqual(result.stderr.decode(), "")
        return result.returncode, [json.loads(line) for line in result.stdout.decode().splitlines()]

    def assertFailsWith(self, lines, status, message):
        self.assertNotEqual(status, 0)
        errors = [line for line in lines if line["type"] == "error"]
        self.assertEqual(errors, [{"type": "error", "message": message}])
        self.assertEqual(lines[-1]["type"], "error")
        self.assertNotIn("final", [line["type"] for line in lines])

    def test_streamed_answer(self):
        api = self.serve(stream(reasoning("Je pense"), text("Bon"), text("jour !"), finish(),
                                usage(120, 7, 0.0012)))
        with open(os.path.join(self.project, "AGENTS.md"), "w") as handle:
            handle.write("Toujours tester.\n")
        status, lines = self.run_agent(api, self.request(reasoning_effort="high"))
        self.assertEqual(status, 0)
        self.assertEqual([line["type"] for line in lines], ["status", "status", "delta", "delta", "status", "final"])
        self.assertEqual([line["text"] for line in lines if line["type"] == "delta"], ["Bon", "jour !"])
        self.assertEqual(lines[1]["text"], "R\u00e9fl\u00e9chit\u2026")
        self.assertIn("120", lines[4]["text"])
        self.assertIn("0.0012 $", lines[4]["text"])
        self.assertEqual(lines[-1], {"type": "final", "text": "Bonjour !"})

        sent = api.requests[0]
        self.assertEqual(sent["path"], "/api/v1/chat/completions")
        self.assertEqual(sent["headers"]["Authorization"], "Bearer " + KEY)
        body = sent["body"]
        self.assertEqual(body["model"], "deepseek/deepseek-v4.1-flash-1017")
        self.assertIs(body["stream"], True)
        self.assertEqual(body["reasoning"], {"effort": "high"})
        self.assertEqual(body["messages"][-1], {"role": "user", "content": "Bonjour"})
        self.assertIn("Toujours tester.", body["messages"][0]["content"])
        names = [tool["function"]["name"] for tool in body["tools"]]
        self.assertEqual(names, ["list_files", "read_file", "write_file", "edit_file", "shell_command"])

    def test_guidance_budget_and_images(self):
        with open(os.path.join(self.project, "AGENTS.md"), "w") as handle:
            handle.write("abcdefghij")
        image = os.path.join(self.root, "photo.png")
        with open(image, "wb") as handle:
            handle.write(b"\x89PNG")
        cases = [
            ({"project_doc_budget": 0}, None),
            ({"project_doc_budget": 4}, "abcd"),
        ]
        for changes, guidance in cases:
            with self.subTest(changes=changes):
                api = self.serve(stream(text("ok"), finish()))
                request = self.request(attachments=[{"mime_type": "image/png", "path": image}], **changes)
                status, _ = self.run_agent(api, request)
                self.assertEqual(status, 0)
                messages = api.requests[0]["body"]["messages"]
                if guidance is None:
                    self.assertNotIn("AGENTS.md", messages[0]["content"])
                else:
                    self.assertTrue(messages[0]["content"].endswith("]\n" + guidance))
                self.assertEqual(messages[1]["content"], [
                    {"type": "text", "text": "Bonjour"},
                    {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw=="}}])

    def test_tool_calls_edit_files_and_run_commands(self):
        with open(os.path.join(self.project, "greeting.txt"), "w") as handle:
            handle.write("hello world\nhello again\n")
        api = self.serve(
            stream(text("Je regarde."),
                   *tool_call(0, "c1", "read_file", {"path": "greeting.txt"}),
                   *tool_call(1, "c2", "edit_file", {"path": "greeting.txt", "old_text": "hello world",
                                                     "new_text": "bonjour monde"}),
                   *tool_call(2, "c3", "write_file", {"path": "src/new.txt", "content": "neuf\n"}),
                   *tool_call(3, "c4", "shell_command", {"command": "ls src > listing.txt; echo printed; exit 3"}),
                   finish("tool_calls")),
            stream(*tool_call(0, "c5", "list_files", {}),
                   *tool_call(1, "c6", "edit_file", {"path": "greeting.txt", "old_text": "absent",
                                                     "new_text": "x"}),
                   *tool_call(2, "c7", "read_file", {"path": "missing.txt"}),
                   finish("tool_calls")),
            stream(text("Fini."), finish()))
        status, lines = self.run_agent(api)
        self.assertEqual(status, 0)

        with open(os.path.join(self.project, "greeting.txt")) as handle:
            self.assertEqual(handle.read(), "bonjour monde\nhello again\n")
        with open(os.path.join(self.project, "src", "new.txt")) as handle:
            self.assertEqual(handle.read(), "neuf\n")
        with open(os.path.join(self.project, "listing.txt")) as handle:
            self.assertEqual(handle.read(), "new.txt\n")

        completed = [(line["name"], line["succeeded"]) for line in lines if line["type"] == "tool_completed"]
        self.assertEqual(completed, [("read_file", True), ("edit_file", True), ("write_file", True),
                                     ("shell_command", False), ("list_files", True), ("edit_file", False),
                                     ("read_file", False)])
        started = [line for line in lines if line["type"] == "tool_started"]
        self.assertEqual(len(started), 7)
        for line in started:
            self.assertEqual(set(line), {"type", "id", "name", "detail"})
        ids = [line["id"] for line in lines if line["type"] == "tool_completed"]
        self.assertEqual(ids, [line["id"] for line in started], "a row's start and end share an id")
        shell = [line for line in lines if line["type"] == "tool_completed" and line["name"] == "shell_command"][0]
        self.assertIn("$ ls src", shell["detail"])
        self.assertIn("printed", shell["detail"])
        message = [line for line in lines if line["type"] == "message"]
        self.assertEqual([line["text"] for line in message], ["Je regarde."])
        self.assertEqual(lines[-1], {"type": "final", "text": "Fini."})

        # What the model got back from each tool.
        second = api.requests[1]["body"]["messages"]
        self.assertEqual(second[2]["role"], "assistant")
        self.assertEqual([call["id"] for call in second[2]["tool_calls"]], ["c1", "c2", "c3", "c4"])
        results = {message["tool_call_id"]: message["content"] for message in second if message["role"] == "tool"}
        self.assertEqual(results["c1"], "hello world\nhello again\n")
        self.assertIn("printed", results["c4"])
        self.assertIn("[code de sortie 3]", results["c4"])
        third = api.requests[2]["body"]["messages"]
        results = {message["tool_call_id"]: message["content"] for message in third if message["role"] == "tool"}
        self.assertIn("listing.txt", results["c5"])
        self.assertIn("src/new.txt", results["c5"])
        self.assertTrue(results["c6"].startswith("Error: Texte introuvable"))
        self.assertTrue(results["c7"].startswith("Error: Lecture impossible"))

    def test_ambiguous_edit_is_refused_unless_all_are_asked(self):
        path = os.path.join(self.project, "twice.txt")
        with open(path, "w") as handle:
            handle.write("a-a")
        api = self.serve(
            stream(*tool_call(0, "c1", "edit_file", {"path": "twice.txt", "old_text": "a", "new_text": "b"}),
                   finish("tool_calls")),
            stream(*tool_call(0, "c2", "edit_file", {"path": "twice.txt", "old_text": "a", "new_text": "b",
                                                     "replace_all": True}),
                   finish("tool_calls")),
            stream(text("ok"), finish()))
        status, lines = self.run_agent(api)
        self.assertEqual(status, 0)
        self.assertEqual([line["succeeded"] for line in lines if line["type"] == "tool_completed"], [False, True])
        with open(path) as handle:
            self.assertEqual(handle.read(), "b-b")

    def test_shell_output_is_bounded_and_slow_commands_time_out(self):
        api = self.serve(
            stream(*tool_call(0, "c1", "shell_command", {"command": "head -c 500000 /dev/zero | tr '\\0' x"}),
                   *tool_call(1, "c2", "shell_command", {"command": "sleep 30", "timeout_seconds": 1}),
                   finish("tool_calls")),
            stream(text("ok"), finish()))
        started = time.monotonic()
        status, _ = self.run_agent(api)
        self.assertEqual(status, 0)
        self.assertLess(time.monotonic() - started, 20)
        results = {m["tool_call_id"]: m["content"] for m in api.requests[1]["body"]["messages"] if m["role"] == "tool"}
        self.assertLess(len(results["c1"]), 70000)
        self.assertIn("octets omis", results["c1"])
        self.assertIn("commande arr\u00eat\u00e9e", results["c2"])

    def test_failures_give_one_error_line(self):
        cases = [
            ("refused key", [status(401)], KEY_REFUSED),
            ("forbidden", [status(403)], KEY_REFUSED),
            ("unknown model", [status(404)], "Mod\u00e8le OpenRouter inconnu : deepseek/deepseek-v4.1-flash-1017."),
            ("model refused", [status(400, {"error": {"message": "x is not a valid model ID"}})],
             "Mod\u00e8le OpenRouter inconnu : deepseek/deepseek-v4.1-flash-1017."),
            ("no credit", [status(402)], "Cr\u00e9dit OpenRouter insuffisant. Recharge ton compte OpenRouter."),
            ("rate limit that lasts", [status(429, headers={"Retry-After": "0"})] * 5, RATE_LIMITED),
            ("server down", [status(503, headers={"Retry-After": "0"})] * 5, UNAVAILABLE),
            ("malformed chunk", [stream(text("a"), "{not json")], UNREADABLE),
            ("error inside the stream", [stream({"error": {"code": 401, "message": "no"}})], KEY_REFUSED),
            ("dropped connection", [{"kind": "drop", "chunks": [text("Bon")]}], CONNECTION_LOST),
            ("empty answer", [stream(finish())], "OpenRouter n\u2019a renvoy\u00e9 aucune r\u00e9ponse."),
        ]
        for name, answers, message in cases:
            with self.subTest(name):
                api = self.serve(*answers)
                status_code, lines = self.run_agent(api)
                self.assertFailsWith(lines, status_code, message)
                self.assertEqual(len(api.requests), len(answers))

    def test_rate_limit_then_success(self):
        api = self.serve(status(429, headers={"Retry-After": "0"}), stream(text("Enfin"), finish()))
        status_code, lines = self.run_agent(api)
        self.assertEqual(status_code, 0)
        self.assertEqual(lines[-1], {"type": "final", "text": "Enfin"})
        self.assertEqual(len(api.requests), 2)
        self.assertNotIn("error", [line["type"] for line in lines])

    def test_request_and_key_problems(self):
        api = self.serve()
        cases = [
            ("no key file", json.dumps(self.request(key_path=os.path.join(self.root, "none"))).encode(), KEY_MISSING),
            ("not JSON", b"{", "Requ\u00eate OpenRouter illisible."),
            ("no prompt", json.dumps(self.request(prompt=None)).encode(), "Requ\u00eate OpenRouter illisible."),
            ("no folder", json.dumps(self.request(cwd=os.path.join(self.root, "gone"))).encode(),
             "Dossier du chat introuvable : " + os.path.join(self.root, "gone")),
        ]
        for name, stdin, message in cases:
            with self.subTest(name):
                status_code, lines = self.run_agent(api, stdin=stdin)
                self.assertFailsWith(lines, status_code, message)
        self.assertEqual(api.requests, [], "nothing reaches the API")

    def test_conversation_methods_run_the_script(self):
        script = os.path.join(self.root, "bridge.py")
        with open(script, "w") as handle:
            handle.write("import sys\nprint('bridge ' + ' '.join(sys.argv[1:]))\n")
        api = self.serve(
            stream(*tool_call(0, "c1", "list_conversations", {"query": "api"}),
                   *tool_call(1, "c2", "call_conversation", {"target": "Back", "task": "Teste", "context": "vps"}),
                   *tool_call(2, "c3", "conversation_call_status", {"call_id": "K1"}),
                   finish("tool_calls")),
            stream(text("ok"), finish()))
        status_code, _ = self.run_agent(api, self.request(conversation_script=script))
        self.assertEqual(status_code, 0)
        self.assertIn("list_conversations",
                      [tool["function"]["name"] for tool in api.requests[0]["body"]["tools"]])
        results = {m["tool_call_id"]: m["content"] for m in api.requests[1]["body"]["messages"] if m["role"] == "tool"}
        self.assertEqual(results, {"c1": "bridge list api", "c2": "bridge call Back Teste --context vps",
                                   "c3": "bridge status K1"})

    def test_termination_stops_the_agent_and_its_commands(self):
        pid_file = os.path.join(self.root, "child.pid")
        api = self.serve(
            stream(*tool_call(0, "c1", "shell_command", {"command": "echo $$ > '%s'; exec sleep 60" % pid_file}),
                   finish("tool_calls")),
            stream(text("jamais"), finish()))
        process = self.start(api, self.request())
        deadline = time.monotonic() + 20
        while not (os.path.exists(pid_file) and os.path.getsize(pid_file)) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(pid_file) as handle:
            child = int(handle.read())
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=30)  # guards against a hang; speed belongs in benchmarks
        self.assertNotEqual(process.returncode, 0)
        deadline = time.monotonic() + 15
        while alive(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(child), "the command started by the agent is gone")
        process.stdout.close()
        process.stderr.close()

    def test_termination_during_a_slow_answer(self):
        api = self.serve(stream(text("Bon"), "sleep"))
        process = self.start(api, self.request())
        first = process.stdout.readline()
        while b'"delta"' not in first:
            first = process.stdout.readline()
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=30)  # guards against a hang; speed belongs in benchmarks
        self.assertNotEqual(process.returncode, 0)
        process.stdout.close()
        process.stderr.close()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stream_file:
            return stream_file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
