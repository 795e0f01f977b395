"""The remote turn script on its own: a temporary HOME, no ssh, run exactly as ssh runs it."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SCRIPT_PATH = os.path.join(os.environ["ZUDEV_SCRIPTS_DIR"], "remote-turn.py")
with open(SCRIPT_PATH, encoding="utf-8") as stream:
    SCRIPT = stream.read()

CHAT = "CHAT-1"
MESSAGE = "MSG-1"


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stream:
            return stream.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class RemoteTurnScript(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.run_folder = os.path.join(self.home, ".zudev", "runs", CHAT, MESSAGE)

    def script(self, *arguments, stdin=b"", chat=CHAT, message=MESSAGE):
        environment = dict(os.environ, HOME=self.home)
        result = subprocess.run(["python3", "-u", "-c", SCRIPT, SCRIPT, arguments[0], chat, message]
                                + list(arguments[1:]), input=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=environment, timeout=30)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def launch(self, command, prompt="", **extra):
        request = dict({"command": command, "prompt": prompt}, **extra)
        return self.script("launch", "new", stdin=json.dumps(request).encode())

    def exit_record(self):
        path = os.path.join(self.run_folder, "exit.json")
        self.assertTrue(wait_for(lambda: os.path.exists(path)), "the turn never ended")

    def watch(self, offset=0):
        status, output, _ = self.script("watch", str(offset))
        self.assertEqual(status, 0)
        return [json.loads(line) for line in output.splitlines()]

    def test_launch_detaches_the_agent_from_the_launcher(self):
        # The agent waits for a file that only appears after the launcher has returned.
        go = os.path.join(self.home, "go")
        status, output, _ = self.launch("while [ ! -e '%s' ]; do sleep 0.05; done; echo done" % go)
        self.assertEqual((status, output), (0, "ATTACHED\n"))
        with open(os.path.join(self.run_folder, "pgid")) as stream:
            agent = int(stream.read())
        self.assertTrue(alive(agent), "the agent outlives its launcher")
        self.assertEqual(os.getpgid(agent), agent, "the agent leads its own process group")
        self.assertNotEqual(os.getsid(agent), os.getsid(0), "the agent left the launching session")
        open(go, "w").close()
        self.exit_record()
        self.assertEqual(self.watch(), [{"line": "done", "offset": 5}, {"exit": 0, "stderr": ""}])

    def test_launch_writes_scripts_prompt_and_guidance(self):
        project = os.path.join(self.home, "project")
        os.makedirs(os.path.join(project, ".git"))
        with open(os.path.join(project, "AGENTS.md"), "w") as stream:
            stream.write("Rules\n")
        status, output, _ = self.launch(
            "cat > \"$HOME/got\"", prompt="Bonjour \u00e9", provider="claude", provider_script="P = 1\n",
            conversation_script="B = 2\n", project_guidance={"directory": "~/project", "budget": 100})
        self.assertEqual((status, output), (0, "ATTACHED\n"))
        self.exit_record()
        with open(os.path.join(self.run_folder, "provider.py")) as stream:
            self.assertEqual(stream.read(), "P = 1\n")
        with open(os.path.join(self.run_folder, "bridge.py")) as stream:
            self.assertEqual(stream.read(), "B = 2\n")
        self.assertEqual(os.stat(self.run_folder).st_mode & 0o777, 0o700)
        with open(os.path.join(self.home, "got"), encoding="utf-8") as stream:
            prompt = stream.read()
        self.assertTrue(prompt.startswith("Instructions AGENTS.md du projet (du dossier racine"))
        self.assertTrue(prompt.endswith(" :\n[" + project + "/AGENTS.md]\nRules\nBonjour \u00e9"), prompt)

    def test_watch_replays_from_an_offset_and_ends_with_the_exit_record(self):
        self.launch("printf \"un\\nd\u00e9ux\\ntrois\"; echo oops >&2; echo last error >&2; exit 3")
        self.exit_record()
        records = self.watch()
        self.assertEqual(records, [{"line": "un", "offset": 3}, {"line": "d\u00e9ux", "offset": 9},
                                   {"line": "trois", "offset": 14}, {"exit": 3, "stderr": "last error"}])
        self.assertEqual(self.watch(3), records[1:])
        self.assertEqual(self.watch(14), records[3:])

    def test_watch_follows_a_running_turn(self):
        self.launch("for i in 1 2 3; do echo line$i; sleep 0.3; done")
        records = self.watch()
        self.assertEqual([r.get("line") for r in records], ["line1", "line2", "line3", None])
        self.assertEqual(records[-1], {"exit": 0, "stderr": ""})

    def test_unknown_turns(self):
        self.assertEqual(self.script("launch", "attach")[:2], (0, "MISSING\n"))
        self.assertEqual(self.script("watch", "0")[:2], (0, "__ZUDEV_REMOTE_MISSING__\n"))
        self.launch("true")
        self.assertEqual(self.script("launch", "attach")[:2], (0, "ATTACHED\n"))

    def test_a_second_launch_attaches_instead_of_running_again(self):
        self.launch("echo run >> \"$HOME/runs.txt\"; sleep 0.5")
        status, output, _ = self.launch("echo second >> \"$HOME/runs.txt\"")
        self.assertEqual((status, output), (0, "ATTACHED\n"))
        self.exit_record()
        with open(os.path.join(self.home, "runs.txt")) as stream:
            self.assertEqual(stream.read(), "run\n")

    def test_cancel_stops_the_whole_process_group(self):
        self.launch("sleep 60 & echo $! > \"$HOME/child\"; sleep 60")
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.home, "child"))))
        with open(os.path.join(self.home, "child")) as stream:
            child = int(stream.read())
        with open(os.path.join(self.run_folder, "pgid")) as stream:
            agent = int(stream.read())
        self.assertEqual(self.script("cancel")[:2], (0, "CANCELLED\n"))
        self.assertTrue(wait_for(lambda: not alive(child) and not alive(agent)))
        self.exit_record()
        self.assertEqual(self.watch()[-1]["exit"], 128 + signal.SIGTERM)

    def test_cancel_during_a_launch_keeps_the_agent_from_running(self):
        # The launch has made its run folder and still reads its request when the cancel comes.
        environment = dict(os.environ, HOME=self.home)
        launching = subprocess.Popen(["python3", "-u", "-c", SCRIPT, SCRIPT, "launch", CHAT, MESSAGE, "new"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
        self.addCleanup(launching.kill)
        self.assertTrue(wait_for(lambda: os.path.isdir(self.run_folder)))
        self.assertEqual(self.script("cancel")[:2], (0, "CANCELLED\n"))
        ran = os.path.join(self.home, "ran")
        request = {"command": "touch '%s'; sleep 60" % ran, "prompt": ""}
        output, _ = launching.communicate(json.dumps(request).encode(), timeout=30)
        self.assertEqual(output, b"ATTACHED\n")
        self.exit_record()
        self.assertEqual(self.watch(), [{"exit": 128 + signal.SIGTERM, "stderr": ""}])
        self.assertFalse(os.path.exists(ran), "the agent never started")

    def test_cleanup_removes_the_run_folder(self):
        self.launch("true")
        self.exit_record()
        self.assertEqual(self.script("cleanup")[:2], (0, "CLEANED\n"))
        self.assertFalse(os.path.exists(self.run_folder))
        self.assertFalse(os.path.exists(os.path.dirname(self.run_folder)))

    def test_queue_keeps_the_document_and_names_its_revision(self):
        document = b"{\"revision\":7,\"provider\":\"ravev\",\"messages\":[]}"
        status, output, _ = self.script("queue", stdin=document, message="queue")
        self.assertEqual((status, output), (0, "QUEUED 7\n"))
        with open(os.path.join(self.home, ".zudev", "queues", CHAT + ".json"), "rb") as stream:
            self.assertEqual(stream.read(), document)

    def test_queue_refuses_documents_without_an_integer_revision(self):
        for document in (b"not json", b"[1]", b"{\"messages\":[]}", b"{\"revision\":\"7\"}",
                         b"{\"revision\":true}", b"{\"revision\":7.5}"):
            status, output, _ = self.script("queue", stdin=document, message="queue")
            self.assertNotEqual(status, 0, document)
            self.assertEqual(output, "", document)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".zudev", "queues", CHAT + ".json")))

    def test_refuses_ids_that_leave_the_runs_folder_and_bad_requests(self):
        for chat in ("..", "a/b", ""):
            with self.subTest(chat=chat):
                status, output, _ = self.script("launch", "attach", chat=chat)
                self.assertNotEqual(status, 0)
                self.assertEqual(output, "")
        status, output, _ = self.script("launch", "new", stdin=b"{\"prompt\": \"x\"}")
        self.assertNotEqual(status, 0)
        self.assertFalse(os.path.exists(self.run_folder), "a refused launch leaves no half turn behind")


if __name__ == "__main__":
    unittest.main()
