"""Lets an agent reach other Zudev chats through the conversation bridge.

Usage: python3 zudev-conversations.py VERB ARGUMENTS...
  list [recherche]
  call <titre-ou-ID> <tache> [--context <projet-ou-machine>]
  ping <titre-ou-ID> <message> [--context <projet-ou-machine>]
  status <call_id>
  team-plan <titre> <raison> --member "Nom::Role::Tache" [--member ...]
  team-add <team_id> <nom> <role> <tache> [--parent <id>]
  team-message <team_id> <id-destinataire> <message>
  team-status <team_id>

The request goes to ~/.zudev/chat-bridge/requests/<id>.json for Zudev to pick up; its answer comes
back as responses/<id>.json and is printed. The chat and message this turn runs for come from
ZUDEV_SOURCE_THREAD_ID and ZUDEV_SOURCE_MESSAGE_ID.
"""
import json
import os
import sys
import time
import uuid

BRIDGE = os.path.join(os.path.expanduser("~"), ".zudev", "chat-bridge")
MAXIMUM_REQUEST_BYTES = 12000
POLL_SECONDS = 0.5
# Zudev polls remote machines at most every 30 s when idle; leave it a few passes.
DEFAULT_TIMEOUT_SECONDS = 180


class UsageError(Exception):
    pass


def split_options(arguments, repeated=(), single=()):
    positional, options = [], {}
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if argument in repeated or argument in single:
            if index + 1 >= len(arguments):
                raise UsageError("Valeur manquante après " + argument + ".")
            value = arguments[index + 1]
            if argument in repeated:
                options.setdefault(argument, []).append(value)
            else:
                options[argument] = value
            index += 2
        else:
            positional.append(argument)
            index += 1
    return positional, options


def need(positional, count, usage):
    if len(positional) < count or any(not part.strip() for part in positional[:count]):
        raise UsageError("Usage : " + usage)


def request_fields(verb, arguments):
    """The kind and the request keys of one command line."""
    if verb == "list":
        fields = {"query": " ".join(arguments)} if arguments else {}
        return "list", fields
    if verb in ("call", "ping"):
        positional, options = split_options(arguments, single=("--context",))
        need(positional, 2, verb + " <titre-ou-ID> <t\u00e2che> [--context <projet-ou-machine>]")
        fields = {"target": positional[0], "prompt": " ".join(positional[1:])}
        if "--context" in options:
            fields["context"] = options["--context"]
        return verb, fields
    if verb == "status":
        need(arguments, 1, "status <call_id>")
        return "status", {"call_id": arguments[0]}
    if verb == "team-plan":
        positional, options = split_options(arguments, repeated=("--member",))
        need(positional, 2, "team-plan <titre> <raison> --member \"Nom::R\u00f4le::T\u00e2che\" [--member ...]")
        members = []
        for text in options.get("--member", []):
            parts = text.split("::", 2)
            if len(parts) != 3 or not all(part.strip() for part in parts):
                raise UsageError("Membre invalide : " + text + " (attendu Nom::R\u00f4le::T\u00e2che).")
            members.append({"name": parts[0].strip(), "role": parts[1].strip(), "task": parts[2].strip()})
        if not members:
            raise UsageError("Indique au moins un --member \"Nom::R\u00f4le::T\u00e2che\".")
        return "team_plan", {"title": positional[0], "rationale": " ".join(positional[1:]), "members": members}
    if verb == "team-add":
        positional, options = split_options(arguments, single=("--parent",))
        need(positional, 4, "team-add <team_id> <nom> <r\u00f4le> <t\u00e2che> [--parent <id>]")
        fields = {"team_id": positional[0], "name": positional[1], "role": positional[2],
                  "task": " ".join(positional[3:])}
        if "--parent" in options:
            fields["parent_id"] = options["--parent"]
        return "team_add", fields
    if verb == "team-message":
        need(arguments, 3, "team-message <team_id> <id-destinataire> <message>")
        return "team_message", {"team_id": arguments[0], "target": arguments[1], "prompt": " ".join(arguments[2:])}
    if verb == "team-status":
        need(arguments, 1, "team-status <team_id>")
        return "team_status", {"team_id": arguments[0]}
    raise UsageError("M\u00e9thode inconnue : " + verb + ". " + __doc__.split("\n\n")[1])


def write_request(request):
    data = json.dumps(request, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    if len(data) > MAXIMUM_REQUEST_BYTES:
        # Zudev ignores larger files: better to say so than to wait for an answer that never comes.
        raise UsageError("Demande trop longue (" + str(len(data)) + " octets, maximum "
                         + str(MAXIMUM_REQUEST_BYTES) + ") : raccourcis le texte.")
    folder = os.path.join(BRIDGE, "requests")
    # Every level made here is private: makedirs gives its mode to the last one only.
    previous = os.umask(0o077)
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
    finally:
        os.umask(previous)
    name = request["id"] + ".json"
    # A hidden temporary name is never listed, so Zudev only ever reads a complete request.
    temporary = os.path.join(folder, "." + name + ".tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as stream:
        stream.write(data)
    os.replace(temporary, os.path.join(folder, name))


def wait_for_response(identifier, timeout):
    path = os.path.join(BRIDGE, "responses", identifier + ".json")
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path, "rb") as stream:
                answer = json.loads(stream.read().decode("utf-8"))
        except FileNotFoundError:
            answer = None
        except ValueError:
            answer = None  # being replaced; read again
        if answer is not None:
            try:
                os.unlink(path)
            except OSError:
                pass
            return answer
        if time.monotonic() >= deadline:
            return None
        time.sleep(POLL_SECONDS)


def timeout_seconds():
    try:
        return max(0.0, float(os.environ.get("ZUDEV_CONVERSATION_TIMEOUT", DEFAULT_TIMEOUT_SECONDS)))
    except ValueError:
        return DEFAULT_TIMEOUT_SECONDS


def main(arguments):
    if not arguments:
        sys.stderr.write(__doc__)
        return 2
    thread_id = os.environ.get("ZUDEV_SOURCE_THREAD_ID", "").strip()
    message_id = os.environ.get("ZUDEV_SOURCE_MESSAGE_ID", "").strip()
    try:
        kind, fields = request_fields(arguments[0], arguments[1:])
        if not thread_id or not message_id:
            raise UsageError("ZUDEV_SOURCE_THREAD_ID et ZUDEV_SOURCE_MESSAGE_ID sont requis : "
                             "lance cette commande depuis un tour Zudev.")
        request = {"id": str(uuid.uuid4()).upper(), "kind": kind, "source_thread_id": thread_id,
                   "source_message_id": message_id}
        request.update(fields)
        write_request(request)
    except UsageError as error:
        sys.stderr.write(str(error) + "\n")
        return 2
    answer = wait_for_response(request["id"], timeout_seconds())
    if answer is None:
        # The request stays in the bridge folder: Zudev answers it once it is back.
        print(json.dumps({"status": "pending", "request_id": request["id"],
                          "message": "Zudev n\u2019a pas encore r\u00e9pondu ; la demande reste en attente."},
                         ensure_ascii=False, indent=2))
        return 75
    print(json.dumps(answer, ensure_ascii=False, indent=2))
    return 1 if isinstance(answer, dict) and "error" in answer else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
