# Mirrors the shared skills of one account's agent profile on this host. The payload comes on
# standard input: {"accountID", "provider", "documents": [{folder, content, cloudUserID,
# skillID, digest}]}. Only folders named "zudev-cloud-…" that still hold exactly the two files
# written here, untouched, are replaced or removed; no symbolic link is followed. Prints "OK"
# on success; any refusal ends with a non-zero status and its reason on standard error.
import hashlib, json, os, re, stat, sys

LIMIT = 2301952
UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
FOLDER = re.compile(r"zudev-cloud-[a-z0-9-]{1,40}-[0-9a-f]{32}")
SKILL, MARKER = "SKILL.md", ".zudev-cloud.json"


class Refused(Exception):
    pass


def refuse(reason):
    raise Refused(reason)


def is_uuid(value):
    return isinstance(value, str) and UUID.fullmatch(value) is not None


def digest(data):
    return hashlib.sha256(data).hexdigest()


def private_folder(path):
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        os.mkdir(path, 0o700)
    else:
        if not stat.S_ISDIR(info.st_mode):
            refuse("unsafe directory")
    os.chmod(path, 0o700)


def owned(folder):
    """The marker of a folder written here and left as it was."""
    if not stat.S_ISDIR(os.lstat(folder).st_mode):
        refuse("unsafe skill directory")
    if sorted(os.listdir(folder)) != sorted([SKILL, MARKER]):
        refuse("modified skill directory")
    for name in (SKILL, MARKER):
        if not stat.S_ISREG(os.lstat(os.path.join(folder, name)).st_mode):
            refuse("unsafe skill file")
    with open(os.path.join(folder, MARKER), "rb") as handle:
        try:
            marker = json.loads(handle.read().decode("utf-8"))
        except ValueError:
            marker = None
    if not isinstance(marker, dict) or not is_uuid(marker.get("cloudUserID")) or not is_uuid(marker.get("skillID")):
        refuse("invalid owner")
    with open(os.path.join(folder, SKILL), "rb") as handle:
        if digest(handle.read()) != marker.get("digest"):
            refuse("modified skill")
    return marker


def write(path, data):
    # A fresh private file beside the target, renamed over it in one step.
    temporary = os.path.join(os.path.dirname(path), ".zudev-tmp-" + os.urandom(8).hex())
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        with os.fdopen(descriptor, "wb") as handle:
            os.fchmod(handle.fileno(), 0o600)
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise


def main():
    data = sys.stdin.buffer.read(LIMIT + 1)
    if len(data) > LIMIT:
        refuse("payload too large")
    try:
        payload = json.loads(data)
    except ValueError:
        payload = None
    documents = payload.get("documents") if isinstance(payload, dict) else None
    if (not isinstance(payload, dict) or not is_uuid(payload.get("accountID"))
            or payload.get("provider") not in ("ravev", "claude")
            or not isinstance(documents, list) or len(documents) > 128):
        refuse("invalid payload")

    skills = os.path.expanduser("~")
    for part in (".zudev", "profiles", payload["accountID"], payload["provider"], "skills"):
        skills = os.path.join(skills, part)
        private_folder(skills)

    wanted = []
    for document in documents:
        if not isinstance(document, dict):
            refuse("invalid skill")
        folder, content = document.get("folder"), document.get("content")
        if not isinstance(folder, str) or FOLDER.fullmatch(folder) is None or not isinstance(content, str):
            refuse("invalid skill")
        owner, skill = document.get("cloudUserID"), document.get("skillID")
        if not is_uuid(owner) or not is_uuid(skill) or folder[-32:] != skill.replace("-", ""):
            refuse("invalid skill identity")
        try:
            body = content.encode("utf-8")
        except UnicodeEncodeError:
            refuse("invalid skill content")
        if len(body) > 120000 or digest(body) != document.get("digest") or folder in [w[0] for w in wanted]:
            refuse("invalid skill content")
        wanted.append((folder, body, document))

    names = [w[0] for w in wanted]
    for name in os.listdir(skills):
        if name.startswith("zudev-cloud-") and name not in names:
            folder = os.path.join(skills, name)
            owned(folder)
            os.unlink(os.path.join(folder, SKILL))
            os.unlink(os.path.join(folder, MARKER))
            os.rmdir(folder)

    for name, body, document in wanted:
        folder = os.path.join(skills, name)
        if os.path.lexists(folder):
            marker = owned(folder)
            if marker.get("cloudUserID") != document["cloudUserID"] or marker.get("skillID") != document["skillID"]:
                refuse("skill owner mismatch")
            if marker.get("digest") == document["digest"]:
                continue
        else:
            os.mkdir(folder, 0o700)
            os.chmod(folder, 0o700)
        write(os.path.join(folder, SKILL), body)
        marker = {"cloudUserID": document["cloudUserID"], "skillID": document["skillID"], "digest": document["digest"]}
        write(os.path.join(folder, MARKER), json.dumps(marker, separators=(",", ":")).encode("utf-8"))
    print("OK")


try:
    main()
except Refused as refusal:
    sys.stderr.write("refused: %s\n" % refusal)
    sys.exit(1)
except Exception as error:
    sys.stderr.write("error: %s\n" % error)
    sys.exit(1)
