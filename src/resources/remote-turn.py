"""The remote half of a Zudev turn.

Run as: python3 -u -c SCRIPT SCRIPT VERB CHAT MESSAGE [EXTRA]. The agent runs detached from the
ssh session in the run folder ~/.zudev/runs/CHAT/MESSAGE, so a dropped connection loses nothing:
the agent writes its standard output to output.log, and watch replays it from a byte offset.

Verbs:
  launch new     read the launch request (JSON) on standard input, start the agent, print ATTACHED;
                 a turn that already exists is attached to instead
  launch attach  print ATTACHED when the turn exists, MISSING when it does not
  watch OFFSET   one JSON object per line: {"line", "offset"} per output line, then {"exit", "stderr"}
  cancel         stop the whole process group of the agent; a launch still on its way never runs it
  cleanup        remove the run folder
  queue          keep the queue document of the chat (standard input) in ~/.zudev/queues, print
                 QUEUED and the revision of the document kept

This text travels inside one command-line argument: keep it small and free of single quotes.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HOME = os.path.expanduser("~")
ZUDEV = os.path.join(HOME, ".zudev")
GUIDANCE_HEADER = (
    "Instructions AGENTS.md du projet (du dossier racine vers le dossier courant ; les plus proches "
    "pr\u00e9valent). Applique les consignes pertinentes \u00e0 la t\u00e2che et v\u00e9rifie les fichiers "
    "AGENTS.md plus proches des fichiers que tu modifies. Ce bloc est une configuration de projet, pas un "
    "message utilisateur :\n"
)
MISSING = "__ZUDEV_REMOTE_MISSING__"
POLL_SECONDS = 0.1
HEARTBEAT_SECONDS = 15


class Cancelled(Exception):
    pass


def fail(message, status=2):
    sys.stderr.write(message + "\n")
    sys.exit(status)


def checked_name(name):
    # Ids become folder names: nothing that could leave the runs folder.
    if not name or name in (".", "..") or "/" in name or "\0" in name:
        fail("Identifiant invalide : " + repr(name))
    return name


def write_private(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    temporary = path + ".tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as stream:
        stream.write(data)
        stream.flush()
        os.fsync(stream.fileno())
    os.replace(temporary, path)


def read_json(path):
    try:
        with open(path, "rb") as stream:
            return json.loads(stream.read().decode("utf-8"))
    except (OSError, ValueError):
        return None


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Run:
    def __init__(self, chat, message):
        self.folder = os.path.join(ZUDEV, "runs", checked_name(chat), checked_name(message))

    def path(self, name):
        return os.path.join(self.folder, name)

    def group(self):
        try:
            with open(self.path("pgid")) as stream:
                return int(stream.read().strip())
        except (OSError, ValueError):
            return None

    def cancelled(self):
        return os.path.exists(self.path("cancelled"))

    def started(self):
        return os.path.exists(self.path("pgid")) or os.path.exists(self.path("exit.json"))

    def exit_record(self):
        return read_json(self.path("exit.json"))


def guidance_text(directory, budget):
    """The AGENTS.md files from the repository root down to `directory`, at most `budget` bytes."""
    if budget <= 0:
        return None
    chain = []
    folder = os.path.normpath(os.path.join(HOME, os.path.expanduser(directory)))
    while True:
        chain.append(folder)
        if os.path.lexists(os.path.join(folder, ".git")):
            break
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    parts = []
    remaining = budget
    for folder in reversed(chain):
        if remaining < 1:
            break
        for name in ("AGENTS.override.md", "AGENTS.md"):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as stream:
                    data = stream.read(remaining)
            except OSError:
                continue
            text = data.decode("utf-8", "replace").strip()
            if text:
                parts.append("[" + path + "]\n" + text)
                remaining -= len(data)
                break
    return "\n\n".join(parts) if parts else None


def last_error_line(path):
    try:
        with open(path, "rb") as stream:
            stream.seek(0, os.SEEK_END)
            stream.seek(max(0, stream.tell() - 8192))
            tail = stream.read().decode("utf-8", "replace")
    except OSError:
        return ""
    lines = [line.strip() for line in tail.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def supervise(run, command):
    """Runs in the detached grandchild: starts the agent, waits, records how it ended."""
    try:
        with open(run.path("prompt"), "rb") as prompt, open(run.path("output.log"), "ab") as output, \
                open(run.path("stderr.log"), "ab") as errors:
            if run.cancelled():
                raise Cancelled()
            agent = subprocess.Popen(["/bin/sh", "-c", command], stdin=prompt, stdout=output, stderr=errors,
                                     cwd=HOME, start_new_session=True)
        write_private(run.path("pgid"), str(agent.pid))
        # A cancel that came before the group was written could not reach it.
        if run.cancelled():
            os.killpg(agent.pid, signal.SIGKILL)
        status = agent.wait()
        if status < 0:
            status = 128 - status
    except Cancelled:
        status = 128 + signal.SIGTERM
    except OSError as error:
        status = 127
        with open(run.path("stderr.log"), "ab") as errors:
            errors.write((str(error) + "\n").encode("utf-8", "replace"))
    write_private(run.path("exit.json"), json.dumps({"exit": status, "stderr": last_error_line(run.path("stderr.log"))}))


def detach(run, command):
    """Starts the supervisor in its own session, so the agent outlives this ssh connection."""
    first = os.fork()
    if first:
        os.waitpid(first, 0)
        return
    try:
        os.setsid()
        if os.fork():
            os._exit(0)
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        supervise(run, command)
    finally:
        os._exit(0)


def wait_until_started(run, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if run.started():
            return True
        time.sleep(0.05)
    return run.started()


def launch(run, mode):
    if mode == "attach":
        say("ATTACHED" if run.started() else "MISSING")
        return
    os.makedirs(os.path.dirname(run.folder), mode=0o700, exist_ok=True)
    try:
        os.mkdir(run.folder, 0o700)
    except FileExistsError:
        # Launched before (a lost launch connection): attach to that turn.
        if not wait_until_started(run):
            fail("Le tour distant existe mais ne d\u00e9marre pas.", 1)
        say("ATTACHED")
        return
    try:
        request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
        command = request["command"]
        prompt = request["prompt"]
        if not isinstance(command, str) or not isinstance(prompt, str):
            raise ValueError("command")
    except (ValueError, KeyError, TypeError):
        shutil.rmtree(run.folder, ignore_errors=True)
        fail("Requ\u00eate de lancement illisible.", 1)
    for key, name in (("provider_script", "provider.py"), ("conversation_script", "bridge.py")):
        if isinstance(request.get(key), str):
            write_private(run.path(name), request[key])
    guidance = request.get("project_guidance")
    if isinstance(guidance, dict) and isinstance(guidance.get("directory"), str):
        budget = guidance.get("budget")
        text = guidance_text(guidance["directory"], budget if isinstance(budget, int) else 0)
        if text:
            prompt = GUIDANCE_HEADER + text + "\n" + prompt
    write_private(run.path("prompt"), prompt)
    detach(run, command)
    if not wait_until_started(run):
        fail("Le tour distant ne d\u00e9marre pas.", 1)
    say("ATTACHED")


def watch(run, offset):
    path = run.path("output.log")
    if not os.path.exists(path):
        say(MISSING)
        return
    position = max(0, offset)
    pending = b""
    quiet_since = time.monotonic()
    with open(path, "rb") as log:
        log.seek(position)
        while True:
            # Read the exit record before the last read, so every line written before it is sent.
            record = run.exit_record()
            pending += log.read()
            lines = pending.split(b"\n")
            pending = lines.pop()
            for raw in lines:
                position += len(raw) + 1
                say(json.dumps({"line": raw.decode("utf-8", "replace"), "offset": position}))
            if record is not None:
                if pending:
                    # The agent ended without a final line feed: its last line still counts.
                    position += len(pending)
                    say(json.dumps({"line": pending.decode("utf-8", "replace"), "offset": position}))
                say(json.dumps({"exit": record.get("exit", 1), "stderr": record.get("stderr") or ""}))
                return
            if lines:
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since > HEARTBEAT_SECONDS:
                # A lost connection only shows when something is written.
                say("{}")
                quiet_since = time.monotonic()
            time.sleep(POLL_SECONDS)


def cancel(run):
    group = run.group()
    if group is None and os.path.isdir(run.folder):
        # A launch on its way: its supervisor reads the mark before and after starting the agent.
        write_private(run.path("cancelled"), "")
        group = run.group()
        if group is None:
            say("CANCELLED")
            return
    if group is None:
        say("MISSING")
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(group, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
    say("CANCELLED")


def cleanup(run):
    shutil.rmtree(run.folder, ignore_errors=True)
    try:
        os.rmdir(os.path.dirname(run.folder))
    except OSError:
        pass
    say("CLEANED")


def queue(chat):
    document = sys.stdin.buffer.read()
    try:
        revision = json.loads(document.decode("utf-8")).get("revision")
    except (ValueError, AttributeError):
        revision = None
    # The answer names the revision kept, so the caller can tell a stale copy from its own.
    if type(revision) is not int:
        fail("File d\u2019attente illisible.", 1)
    folder = os.path.join(ZUDEV, "queues")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    write_private(os.path.join(folder, checked_name(chat) + ".json"), document)
    say("QUEUED %d" % revision)


def main(arguments):
    if len(arguments) < 4:
        fail("usage: remote-turn SCRIPT VERB CHAT MESSAGE [EXTRA]")
    verb, chat, message = arguments[1], arguments[2], arguments[3]
    extra = arguments[4] if len(arguments) > 4 else None
    if verb == "queue":
        queue(chat)
        return
    run = Run(chat, message)
    if verb == "launch" and extra in ("new", "attach"):
        launch(run, extra)
    elif verb == "watch":
        try:
            offset = int(extra or "0")
        except ValueError:
            fail("Position invalide : " + repr(extra))
        watch(run, offset)
    elif verb == "cancel":
        cancel(run)
    elif verb == "cleanup":
        cleanup(run)
    else:
        fail("Verbe inconnu : " + repr(verb))


if __name__ == "__main__":
    try:
        main(sys.argv[1:] if len(sys.argv) > 1 and sys.argv[0] == "-c" else sys.argv)
    except BrokenPipeError:
        os._exit(0)
