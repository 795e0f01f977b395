"""The conversation script against a small fake responder playing Zudev's side of the bridge."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

SCRIPT_PATH = os.path.join(os.environ["ZUDEV_SCRIPTS_DIR"], "zudev-conversations.py")


class FakeResponder(threading.Thread):
    """Answers each request file the way Zudev does: response written, request removed."""

    def __init__(self, root, answer):
        super().__init__(daemon=True)
        self.root, self.answer, self.requests, self.names = root, answer, [], []
        self.done = threading.Event()

    def run(self):
        requests = os.path.join(self.root, "requests")
        while not self.done.is_set():
            for name in sorted(os.listdir(requests)) if os.path.isdir(requests) else []:
                self.names.append(name)
                if name.startswith(".") or not name.endswith(".json"):
                    continue
                with open(os.path.join(requests, name), encoding="utf-8") as stream:
                    request = json.load(stream)
                self.requests.append(request)
                os.makedirs(os.path.join(self.root, "responses"), exist_ok=True)
                with open(os.path.join(self.root, "responses", name), "w", encoding="utf-8") as stream:
                    json.dump(self.answer(request), stream)
                os.unlink(os.path.join(requests, name))
            time.sleep(0.05)


class ConversationScript(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.root = os.path.join(self.home, ".zudev", "chat-bridge")

    def run_script(self, *arguments, environment=None, timeout="20"):
        env = dict(os.environ, HOME=self.home, ZUDEV_SOURCE_THREAD_ID="THREAD", ZUDEV_SOURCE_MESSAGE_ID="MESSAGE",
                   ZUDEV_CONVERSATION_TIMEOUT=timeout)
        env.update(environment or {})
        env = {key: value for key, value in env.items() if value is not None}
        result = subprocess.run(["python3", SCRIPT_PATH] + list(arguments), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, timeout=60)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    def with_responder(self, answer):
        responder = FakeResponder(self.root, answer)
        responder.start()
        self.addCleanup(responder.done.set)
        return responder

    def test_each_verb_writes_its_request(self):
        cases = [
            (["list"], {"kind": "list"}),
            (["list", "api", "web"], {"kind": "list", "query": "api web"}),
            (["call", "Backend", "Ajoute", "un", "test", "--context", "vps"],
             {"kind": "call", "target": "Backend", "prompt": "Ajoute un test", "context": "vps"}),
            (["ping", "Backend", "R\u00e9veille-toi"], {"kind": "ping", "target": "Backend", "prompt": "R\u00e9veille-toi"}),
            (["status", "CALL-1"], {"kind": "status", "call_id": "CALL-1"}),
            (["team-plan", "API", "Deux pistes", "--member", "Ana::Tests::\u00c9crit les tests",
              "--member", "Bo::Doc::R\u00e9dige"],
             {"kind": "team_plan", "title": "API", "rationale": "Deux pistes",
              "members": [{"name": "Ana", "role": "Tests", "task": "\u00c9crit les tests"},
                          {"name": "Bo", "role": "Doc", "task": "R\u00e9dige"}]}),
            (["team-add", "TEAM", "Cy", "QA", "V\u00e9rifie", "tout", "--parent", "P"],
             {"kind": "team_add", "team_id": "TEAM", "name": "Cy", "role": "QA", "task": "V\u00e9rifie tout",
              "parent_id": "P"}),
            (["team-message", "TEAM", "TARGET", "Fini", "!"],
             {"kind": "team_message", "team_id": "TEAM", "target": "TARGET", "prompt": "Fini !"}),
            (["team-status", "TEAM"], {"kind": "team_status", "team_id": "TEAM"}),
        ]
        responder = self.with_responder(lambda request: {"ok": request["kind"], "texte": "\u00e9t\u00e9"})
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                status, output, error = self.run_script(*arguments)
                self.assertEqual(status, 0, error)
                self.assertEqual(json.loads(output), {"ok": expected["kind"], "texte": "\u00e9t\u00e9"})
                request = responder.requests[-1]
                identifier = request.pop("id")
                self.assertEqual(str(uuid.UUID(identifier)).upper(), identifier)
                self.assertEqual(request, dict(expected, source_thread_id="THREAD", source_message_id="MESSAGE"))
        self.assertEqual(os.listdir(os.path.join(self.root, "responses")), [], "answers are removed once read")
        # A request is written under a hidden name and renamed: the responder may see the hidden
        # name, but every visible one it read (json.load above) was complete.
        self.assertTrue(all(name.startswith(".") or name.endswith(".json") for name in responder.names))

    def test_an_error_answer_fails_the_command(self):
        self.with_responder(lambda request: {"error": "Chat cible introuvable.", "candidates": []})
        status, output, _ = self.run_script("call", "Nobody", "t\u00e2che")
        self.assertEqual(status, 1)
        self.assertEqual(json.loads(output)["error"], "Chat cible introuvable.")

    def test_refusals_before_any_request(self):
        cases = [
            ("no source ids", ["list"], {"ZUDEV_SOURCE_THREAD_ID": None}),
            ("unknown verb", ["dance"], {}),
            ("call without a task", ["call", "Backend"], {}),
            ("member without a task", ["team-plan", "T", "R", "--member", "Ana::Tests"], {}),
            ("plan without members", ["team-plan", "T", "R"], {}),
            ("request over 12000 bytes", ["call", "Backend", "x" * 12001], {}),
        ]
        for name, arguments, environment in cases:
            with self.subTest(name):
                status, output, error = self.run_script(*arguments, environment=environment)
                self.assertEqual(status, 2)
                self.assertEqual(output, "")
                self.assertTrue(error.strip())
        self.assertFalse(os.path.exists(os.path.join(self.root, "requests")) and
                         os.listdir(os.path.join(self.root, "requests")))

    def test_no_answer_in_time_leaves_the_request_pending(self):
        status, output, _ = self.run_script("status", "CALL-1", timeout="0.6")
        self.assertEqual(status, 75)
        answer = json.loads(output)
        self.assertEqual(answer["status"], "pending")
        self.assertEqual(os.listdir(os.path.join(self.root, "requests")), [answer["request_id"] + ".json"])


if __name__ == "__main__":
    unittest.main()
