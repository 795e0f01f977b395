"""Zudev's own coding agent for OpenRouter models.

Reads one JSON request on standard input ("model", "cwd", "key_path", "conversation_script",
"prompt", "project_doc_budget", "attachments", optionally "reasoning_effort"), reads the API key
from "key_path", works in "cwd" through tools the model calls (list, read, write and edit files,
shell commands, the conversation methods), and prints one JSON object per line: "status",
"delta", "message", "tool_started", "tool_completed", "final_candidate", "final" and "error".
Exits 0 once the final reply is printed.

The API address comes from ZUDEV_OPENROUTER_BASE_URL, OpenRouter's own by default.
"""
import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid

DEFAULT_BASE_URL = "https://openrouter.ai/api/v1"
MAXIMUM_STEPS = 80
REQUEST_TIMEOUT_SECONDS = 300
RETRY_DELAYS = (2, 4, 8, 16)
LONGEST_RETRY_WAIT = 60
SHELL_TIMEOUT_SECONDS = 120
LONGEST_SHELL_TIMEOUT = 1800
CONVERSATION_TIMEOUT_SECONDS = 240
# What a tool hands back to the model, so one large file or log cannot flood the context.
TOOL_OUTPUT_LIMIT = 60000
LIST_LIMIT = 1000
DETAIL_LIMIT = 4000
GUIDANCE_NAMES = ("AGENTS.override.md", "AGENTS.md")

KEY_MISSING = "Ajoute une cl\u00e9 API dans Param\u00e8tres \u2192 OpenRouter."
KEY_REFUSED = "La cl\u00e9 OpenRouter a \u00e9t\u00e9 refus\u00e9e. V\u00e9rifie-la dans Param\u00e8tres \u2192 OpenRouter."
UNAVAILABLE = "OpenRouter est temporairement indisponible. R\u00e9essaie."
UNREADABLE = "R\u00e9ponse OpenRouter illisible."
RATE_LIMITED = "OpenRouter limite le nombre de requ\u00eates pour le moment. R\u00e9essaie dans quelques minutes."
NO_CREDIT = "Cr\u00e9dit OpenRouter insuffisant. Recharge ton compte OpenRouter."
CONNECTION_LOST = "Connexion \u00e0 OpenRouter perdue. V\u00e9rifie le r\u00e9seau et r\u00e9essaie."
BAD_REQUEST = "Requ\u00eate OpenRouter illisible."
TOO_MANY_STEPS = "L\u2019agent OpenRouter s\u2019est arr\u00eat\u00e9 apr\u00e8s trop d\u2019\u00e9tapes sans r\u00e9ponse finale."
EMPTY_ANSWER = "OpenRouter n\u2019a renvoy\u00e9 aucune r\u00e9ponse."

SYSTEM_PROMPT = """You are a coding agent working for the user inside Zudev, in the folder {cwd}.
Use the tools to inspect and change the project: list and read files before editing them, prefer \
edit_file for small changes (the old text must match the file exactly, once), write_file for new \
files, and shell_command to build, test, search (rg, grep, git) or run anything else. Relative \
paths are relative to the project folder. Keep going until the task is done, then answer the user \
in the language of their message with a short account of what you did. Never claim to have run or \
changed something you did not."""


class AgentFailure(Exception):
    """Ends the turn with one error line."""


def emit(kind, **fields):
    fields["type"] = kind
    sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def cut(text, limit):
    return text if len(text) <= limit else text[:limit] + "\u2026"


# ---- the request ----

def read_request():
    try:
        request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        raise AgentFailure(BAD_REQUEST)
    if not isinstance(request, dict):
        raise AgentFailure(BAD_REQUEST)
    for key in ("model", "cwd", "key_path", "prompt"):
        if not isinstance(request.get(key), str) or not request[key]:
            raise AgentFailure(BAD_REQUEST)
    return request


def read_key(path):
    try:
        with open(os.path.expanduser(path), "rb") as handle:
            data = handle.read(65537)
    except FileNotFoundError:
        raise AgentFailure(KEY_MISSING)
    except OSError:
        raise AgentFailure(UNAVAILABLE)
    try:
        key = data.decode("utf-8").strip()
    except UnicodeDecodeError:
        raise AgentFailure(UNAVAILABLE)
    if not key:
        raise AgentFailure(KEY_MISSING)
    return key


def project_guidance(directory, budget):
    """AGENTS.md files from the repository root down to the folder, within `budget` bytes."""
    if not isinstance(budget, int) or budget <= 0:
        return None
    chain = []
    folder = os.path.normpath(os.path.abspath(directory))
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
        for name in GUIDANCE_NAMES:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as handle:
                    data = handle.read(remaining)
            except OSError:
                continue
            text = data.decode("utf-8", "replace").strip()
            if text:
                parts.append("[" + path + "]\n" + text)
                remaining -= len(data)
                break
    return "\n\n".join(parts) or None


def user_content(prompt, attachments):
    """The prompt, with the attached images as data addresses the model can look at."""
    images = []
    for attachment in attachments if isinstance(attachments, list) else []:
        if not isinstance(attachment, dict):
            continue
        path, mime = attachment.get("path"), attachment.get("mime_type")
        if not isinstance(path, str) or not isinstance(mime, str):
            continue
        try:
            with open(os.path.expanduser(path), "rb") as handle:
                data = base64.b64encode(handle.read()).decode("ascii")
        except OSError:
            prompt += "\n(Image illisible : " + path + ")"
            continue
        images.append({"type": "image_url", "image_url": {"url": "data:" + mime + ";base64," + data}})
    if not images:
        return prompt
    return [{"type": "text", "text": prompt}] + images


# ---- tools ----

def resolve(cwd, path):
    if not isinstance(path, str) or not path:
        raise ToolError("Chemin manquant.")
    return os.path.normpath(os.path.join(cwd, os.path.expanduser(path)))


class ToolError(Exception):
    pass


class Tools:
    def __init__(self, cwd, conversation_script):
        self.cwd = cwd
        self.conversation_script = conversation_script
        self.child = None

    def definitions(self):
        def tool(name, description, properties, required):
            return {"type": "function", "function": {
                "name": name, "description": description,
                "parameters": {"type": "object", "properties": properties, "required": required}}}
        text = {"type": "string"}
        tools = [
            tool("list_files", "List the files under a folder of the project (recursively, .git left out).",
                 {"path": text, "recursive": {"type": "boolean"}}, []),
            tool("read_file", "Read a text file, optionally only lines start_line to end_line (1-based).",
                 {"path": text, "start_line": {"type": "integer"}, "end_line": {"type": "integer"}}, ["path"]),
            tool("write_file", "Create or replace a file with the given content.",
                 {"path": text, "content": text}, ["path", "content"]),
            tool("edit_file", "Replace old_text, which must occur exactly once in the file unless replace_all is "
                 "true, by new_text.",
                 {"path": text, "old_text": text, "new_text": text, "replace_all": {"type": "boolean"}},
                 ["path", "old_text", "new_text"]),
            tool("shell_command", "Run a command with /bin/sh in the project folder; output is cut when long.",
                 {"command": text, "timeout_seconds": {"type": "integer"}}, ["command"]),
        ]
        if self.conversation_script:
            tools += [
                tool("list_conversations", "List the user's other Zudev chats (title, project, machine).",
                     {"query": text}, []),
                tool("call_conversation", "Queue a task in another Zudev chat; returns a call_id.",
                     {"target": text, "task": text, "context": text}, ["target", "task"]),
                tool("ping_conversation", "Send a message to another Zudev chat and wake it up.",
                     {"target": text, "message": text, "context": text}, ["target", "message"]),
                tool("conversation_call_status", "Follow the answer of a call to another chat.",
                     {"call_id": text}, ["call_id"]),
            ]
        return tools

    def describe(self, name, arguments):
        if name == "shell_command":
            return "$ " + str(arguments.get("command", ""))
        if name in ("call_conversation", "ping_conversation"):
            return str(arguments.get("target", ""))
        if "path" in arguments:
            return str(arguments["path"])
        return json.dumps(arguments, ensure_ascii=False)

    def run(self, name, arguments):
        handler = getattr(self, "tool_" + name, None)
        if handler is None or ("conversation" in name and not self.conversation_script):
            raise ToolError("Outil inconnu : " + name)
        return handler(arguments)

    def tool_list_files(self, arguments):
        root = resolve(self.cwd, arguments.get("path") or ".")
        if not os.path.isdir(root):
            raise ToolError("Dossier introuvable : " + root)
        entries = []
        if arguments.get("recursive", True) is False:
            for name in sorted(os.listdir(root)):
                entries.append(name + ("/" if os.path.isdir(os.path.join(root, name)) else ""))
        else:
            for folder, folders, files in os.walk(root):
                folders[:] = sorted(f for f in folders if f != ".git")
                for name in sorted(files):
                    entries.append(os.path.relpath(os.path.join(folder, name), root))
                    if len(entries) > LIST_LIMIT:
                        break
                if len(entries) > LIST_LIMIT:
                    break
        if len(entries) > LIST_LIMIT:
            entries = entries[:LIST_LIMIT] + ["\u2026 (liste coup\u00e9e)"]
        return "\n".join(entries) or "(dossier vide)"

    def tool_read_file(self, arguments):
        path = resolve(self.cwd, arguments.get("path"))
        try:
            with open(path, "rb") as handle:
                data = handle.read(4 * TOOL_OUTPUT_LIMIT + 1)
        except OSError as error:
            raise ToolError("Lecture impossible : " + path + " (" + (error.strerror or str(error)) + ")")
        if b"\0" in data[:8192]:
            raise ToolError("Fichier binaire : " + path)
        lines = data.decode("utf-8", "replace").splitlines(True)
        start = arguments.get("start_line")
        end = arguments.get("end_line")
        first = start - 1 if isinstance(start, int) and start > 0 else 0
        last = end if isinstance(end, int) and end > 0 else len(lines)
        text = "".join(lines[first:last])
        return cut(text, TOOL_OUTPUT_LIMIT) if text else "(fichier vide)"

    def tool_write_file(self, arguments):
        path = resolve(self.cwd, arguments.get("path"))
        content = arguments.get("content")
        if not isinstance(content, str):
            raise ToolError("Contenu manquant.")
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(content)
        except OSError as error:
            raise ToolError("\u00c9criture impossible : " + path + " (" + (error.strerror or str(error)) + ")")
        return "\u00c9crit : " + path + " (" + str(len(content.encode("utf-8"))) + " octets)"

    def tool_edit_file(self, arguments):
        path = resolve(self.cwd, arguments.get("path"))
        old, new = arguments.get("old_text"), arguments.get("new_text")
        if not isinstance(old, str) or not old or not isinstance(new, str):
            raise ToolError("old_text et new_text sont requis.")
        try:
            with open(path, encoding="utf-8", newline="") as handle:
                text = handle.read()
        except (OSError, UnicodeDecodeError) as error:
            raise ToolError("Lecture impossible : " + path + " (" + str(error) + ")")
        count = text.count(old)
        if count == 0:
            raise ToolError("Texte introuvable dans " + path + " ; relis le fichier et copie-le exactement.")
        if count > 1 and arguments.get("replace_all") is not True:
            raise ToolError("Le texte appara\u00eet " + str(count) + " fois dans " + path
                            + " ; donne plus de contexte ou replace_all.")
        try:
            with open(path, "w", encoding="utf-8", newline="") as handle:
                handle.write(text.replace(old, new))
        except OSError as error:
            raise ToolError("\u00c9criture impossible : " + path + " (" + (error.strerror or str(error)) + ")")
        return "Modifi\u00e9 : " + path + " (" + str(count) + " remplacement" + ("s" if count > 1 else "") + ")"

    def tool_shell_command(self, arguments):
        command = arguments.get("command")
        if not isinstance(command, str) or not command.strip():
            raise ToolError("Commande manquante.")
        limit = arguments.get("timeout_seconds")
        limit = min(limit, LONGEST_SHELL_TIMEOUT) if isinstance(limit, int) and limit > 0 else SHELL_TIMEOUT_SECONDS
        status, output, timed_out = self.run_child(["/bin/sh", "-c", command], limit)
        if timed_out:
            return output + "\n[D\u00e9lai de " + str(limit) + " s d\u00e9pass\u00e9 : commande arr\u00eat\u00e9e]", False
        return output + "\n[code de sortie " + str(status) + "]", status == 0

    def conversation(self, words):
        status, output, timed_out = self.run_child(
            [sys.executable or "python3", os.path.expanduser(self.conversation_script)] + words,
            CONVERSATION_TIMEOUT_SECONDS)
        if timed_out:
            raise ToolError("Le chat cible n\u2019a pas r\u00e9pondu \u00e0 temps.")
        if status != 0:
            raise ToolError(output or "\u00c9chec de la m\u00e9thode de conversation.")
        return output

    def tool_list_conversations(self, arguments):
        query = arguments.get("query")
        return self.conversation(["list"] + ([query] if isinstance(query, str) and query else []))

    def tool_call_conversation(self, arguments):
        return self.conversation(self.addressed("call", arguments, "task"))

    def tool_ping_conversation(self, arguments):
        return self.conversation(self.addressed("ping", arguments, "message"))

    def tool_conversation_call_status(self, arguments):
        return self.conversation(["status", str(arguments.get("call_id", ""))])

    @staticmethod
    def addressed(verb, arguments, text_key):
        words = [verb, str(arguments.get("target", "")), str(arguments.get(text_key, ""))]
        if isinstance(arguments.get("context"), str) and arguments["context"]:
            words += ["--context", arguments["context"]]
        return words

    def run_child(self, command, limit):
        """Runs a command in its own process group, its output kept in a file whose head and tail
        come back; past `limit` seconds the whole group is killed."""
        with tempfile.TemporaryFile() as output:
            self.child = subprocess.Popen(command, cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=output,
                                          stderr=subprocess.STDOUT, start_new_session=True)
            timed_out = False
            try:
                status = self.child.wait(timeout=limit)
            except subprocess.TimeoutExpired:
                timed_out = True
                kill_group(self.child.pid, signal.SIGKILL)
                status = self.child.wait()
            finally:
                self.child = None
            size = output.seek(0, os.SEEK_END)
            half = TOOL_OUTPUT_LIMIT // 2
            if size <= TOOL_OUTPUT_LIMIT:
                output.seek(0)
                text = output.read().decode("utf-8", "replace")
            else:
                output.seek(0)
                head = output.read(half).decode("utf-8", "replace")
                output.seek(size - half)
                tail = output.read().decode("utf-8", "replace")
                text = head + "\n[\u2026 " + str(size - 2 * half) + " octets omis \u2026]\n" + tail
        return status, text.rstrip("\n"), timed_out

    def stop_child(self):
        child = self.child
        if child is not None:
            kill_group(child.pid, signal.SIGKILL)


def kill_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except OSError:
        pass


# ---- the API ----

class Completion:
    def __init__(self):
        self.text = ""
        self.reasoning = False
        self.tool_calls = {}
        self.finish_reason = None
        self.usage = None


def http_failure(status, body, model):
    message = ""
    try:
        error = json.loads(body.decode("utf-8", "replace")).get("error", {})
        message = str(error.get("message", "")) if isinstance(error, dict) else ""
    except (ValueError, AttributeError):
        pass
    if status in (401, 403):
        return KEY_REFUSED
    if status == 402:
        return NO_CREDIT
    if status == 404 or (status == 400 and "model" in message.lower()):
        return "Mod\u00e8le OpenRouter inconnu : " + model + "."
    if status == 429:
        return RATE_LIMITED
    if status >= 500:
        return UNAVAILABLE
    return "OpenRouter a refus\u00e9 la requ\u00eate (" + str(status) + ")" + (" : " + message if message else ".")


def retry_wait(attempt, retry_after):
    try:
        seconds = float(retry_after)
        if seconds >= 0:
            return min(seconds, LONGEST_RETRY_WAIT)
    except (TypeError, ValueError):
        pass
    return RETRY_DELAYS[attempt]


class Client:
    def __init__(self, base_url, key, model, effort):
        self.url = base_url.rstrip("/") + "/chat/completions"
        self.key = key
        self.model = model
        self.effort = effort

    def open(self, body):
        """The streamed response, after retrying rate limits, server errors and refused connections."""
        request = urllib.request.Request(self.url, data=body, method="POST", headers={
            "Authorization": "Bearer " + self.key,
            "Content-Type": "application/json",
            "Accept": "text/event-stream",
            "X-Title": "Zudev",
        })
        for attempt in range(len(RETRY_DELAYS) + 1):
            retry_after = None
            try:
                return urllib.request.urlopen(request, timeout=REQUEST_TIMEOUT_SECONDS)
            except urllib.error.HTTPError as error:
                body_text = error.read(65536)
                status = error.code
                failure = http_failure(status, body_text, self.model)
                if status != 429 and status < 500:
                    raise AgentFailure(failure)
                retry_after = error.headers.get("Retry-After")
                emit("status", text="OpenRouter est occup\u00e9, nouvel essai\u2026")
            except (OSError, http.client.HTTPException) as error:
                # Only a connection that never got through is worth another try.
                failure = CONNECTION_LOST
                reason = getattr(error, "reason", error)
                if not isinstance(reason, (ConnectionRefusedError, ConnectionResetError, socket.gaierror)):
                    raise AgentFailure(CONNECTION_LOST)
            if attempt == len(RETRY_DELAYS):
                raise AgentFailure(failure)
            time.sleep(retry_wait(attempt, retry_after))
        raise AgentFailure(UNAVAILABLE)

    def complete(self, messages, tools):
        payload = {"model": self.model, "messages": messages, "tools": tools, "stream": True,
                   "usage": {"include": True}}
        if self.effort:
            payload["reasoning"] = {"effort": self.effort}
        response = self.open(json.dumps(payload).encode("utf-8"))
        completion = Completion()
        done = False
        try:
            with response:
                for raw in response:
                    line = raw.decode("utf-8", "replace").strip()
                    if not line.startswith("data:"):
                        continue  # comments keep the connection alive
                    data = line[5:].strip()
                    if data == "[DONE]":
                        done = True
                        break
                    try:
                        chunk = json.loads(data)
                    except ValueError:
                        raise AgentFailure(UNREADABLE)
                    self.take(chunk, completion)
        except (OSError, http.client.HTTPException):
            raise AgentFailure(CONNECTION_LOST)
        if not done and completion.finish_reason is None:
            raise AgentFailure(CONNECTION_LOST)
        return completion

    def take(self, chunk, completion):
        if not isinstance(chunk, dict):
            raise AgentFailure(UNREADABLE)
        error = chunk.get("error")
        if isinstance(error, dict):
            code = error.get("code")
            raise AgentFailure(http_failure(code if isinstance(code, int) else 500,
                                            json.dumps(chunk).encode("utf-8"), self.model))
        if isinstance(chunk.get("usage"), dict):
            completion.usage = chunk["usage"]
        choices = chunk.get("choices")
        if not isinstance(choices, list):
            if completion.usage is not None:
                return
            raise AgentFailure(UNREADABLE)
        for choice in choices:
            if not isinstance(choice, dict):
                raise AgentFailure(UNREADABLE)
            if choice.get("finish_reason"):
                completion.finish_reason = choice["finish_reason"]
            delta = choice.get("delta") or {}
            if not isinstance(delta, dict):
                raise AgentFailure(UNREADABLE)
            if isinstance(delta.get("reasoning"), str) and delta["reasoning"] and not completion.reasoning:
                completion.reasoning = True
                emit("status", text="R\u00e9fl\u00e9chit\u2026")
            if isinstance(delta.get("content"), str) and delta["content"]:
                completion.text += delta["content"]
                emit("delta", text=delta["content"])
            for call in delta.get("tool_calls") or []:
                if not isinstance(call, dict):
                    raise AgentFailure(UNREADABLE)
                index = call.get("index", len(completion.tool_calls))
                entry = completion.tool_calls.setdefault(index, {"id": None, "name": "", "arguments": ""})
                if call.get("id"):
                    entry["id"] = call["id"]
                function = call.get("function") or {}
                if isinstance(function.get("name"), str):
                    entry["name"] += function["name"]
                if isinstance(function.get("arguments"), str):
                    entry["arguments"] += function["arguments"]


def usage_status(usage):
    prompt, answer = usage.get("prompt_tokens"), usage.get("completion_tokens")
    parts = []
    if isinstance(prompt, int) and isinstance(answer, int):
        parts.append(str(prompt) + " jetons lus, " + str(answer) + " \u00e9crits")
    if isinstance(usage.get("cost"), (int, float)):
        parts.append("co\u00fbt " + format(usage["cost"], ".4f") + " $")
    return " \u00b7 ".join(parts) if parts else None


# ---- the turn ----

def run_turn(request, tools, client):
    system = SYSTEM_PROMPT.format(cwd=request["cwd"])
    guidance = project_guidance(request["cwd"], request.get("project_doc_budget"))
    if guidance:
        system += "\n\nProject guidance (AGENTS.md):\n" + guidance
    messages = [{"role": "system", "content": system},
                {"role": "user", "content": user_content(request["prompt"], request.get("attachments"))}]
    definitions = tools.definitions()
    totals = {}
    for _ in range(MAXIMUM_STEPS):
        completion = client.complete(messages, definitions)
        for key, value in (completion.usage or {}).items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                totals[key] = totals.get(key, 0) + value
        calls = [completion.tool_calls[index] for index in sorted(completion.tool_calls)]
        if not calls:
            if not completion.text.strip():
                raise AgentFailure(EMPTY_ANSWER)
            summary = usage_status(totals)
            if summary:
                emit("status", text=summary)
            emit("final", text=completion.text)
            return
        if completion.text.strip():
            message_id = str(uuid.uuid4())
            emit("message", id=message_id, text=completion.text)
            emit("final_candidate", text=completion.text)
        for call in calls:
            call["id"] = call["id"] or "call_" + uuid.uuid4().hex
        messages.append({"role": "assistant", "content": completion.text or None, "tool_calls": [
            {"id": call["id"], "type": "function",
             "function": {"name": call["name"], "arguments": call["arguments"] or "{}"}} for call in calls]})
        for call in calls:
            messages.append({"role": "tool", "tool_call_id": call["id"], "content": run_tool(tools, call)})
    raise AgentFailure(TOO_MANY_STEPS)


def run_tool(tools, call):
    name = call["name"]
    row = str(uuid.uuid4())
    try:
        arguments = json.loads(call["arguments"] or "{}")
        if not isinstance(arguments, dict):
            raise ValueError
    except ValueError:
        emit("tool_completed", id=row, name=name, detail="Arguments illisibles", succeeded=False)
        return "Error: the arguments are not a JSON object."
    detail = cut(tools.describe(name, arguments), DETAIL_LIMIT)
    emit("tool_started", id=row, name=name, detail=detail)
    try:
        result = tools.run(name, arguments)
        output, succeeded = result if isinstance(result, tuple) else (result, True)
    except ToolError as error:
        output, succeeded = "Error: " + str(error), False
    shown = detail + ("\n" + output if name == "shell_command" else "")
    emit("tool_completed", id=row, name=name, detail=cut(shown, DETAIL_LIMIT), succeeded=succeeded)
    return output


def main():
    tools = None

    def terminate(signum, frame):
        if tools is not None:
            tools.stop_child()
        os._exit(128 + signum)

    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGINT, terminate)
    try:
        request = read_request()
        key = read_key(request["key_path"])
        try:
            os.chdir(os.path.expanduser(request["cwd"]))
        except OSError:
            raise AgentFailure("Dossier du chat introuvable : " + request["cwd"])
        script = request.get("conversation_script")
        tools = Tools(os.getcwd(), script if isinstance(script, str) and script else None)
        effort = request.get("reasoning_effort")
        client = Client(os.environ.get("ZUDEV_OPENROUTER_BASE_URL") or DEFAULT_BASE_URL, key, request["model"],
                        effort if isinstance(effort, str) and effort else None)
        emit("status", text="OpenRouter travaille avec " + request["model"] + "\u2026")
        run_turn(request, tools, client)
        return 0
    except AgentFailure as failure:
        emit("error", message=str(failure))
        return 1


if __name__ == "__main__":
    sys.exit(main())
