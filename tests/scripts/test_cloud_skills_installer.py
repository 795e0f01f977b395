"""The remote skill installer on its own: a temporary HOME, no ssh, run as `python3 -c`."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

with open(os.path.join(os.environ["ZUDEV_SCRIPTS_DIR"], "cloud-skills-installer.py"), encoding="utf-8") as stream:
    SCRIPT = stream.read()

ACCOUNT = "0F8FAD5B-D9CB-469F-A165-7A86B72C950E"
OWNER = "9a8b7c6d-1111-2222-3333-444455556666"


def document(number, content="---\nname: x\n---\n\nCorps\n", owner=OWNER):
    skill = "00000000-0000-0000-0000-%012d" % number
    return {"folder": "zudev-cloud-revue-" + skill.replace("-", ""), "content": content, "cloudUserID": owner,
            "skillID": skill, "digest": hashlib.sha256(content.encode()).hexdigest()}


class CloudSkillsInstaller(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.skills = os.path.join(self.home, ".zudev", "profiles", ACCOUNT, "claude", "skills")

    def run_installer(self, documents=None, payload=None, provider="claude"):
        if payload is None:
            payload = json.dumps({"accountID": ACCOUNT, "provider": provider, "documents": documents}).encode()
        env = dict(os.environ, HOME=self.home)
        return subprocess.run(["python3", "-c", SCRIPT], input=payload, capture_output=True, env=env, timeout=60)

    def folder(self, number):
        return os.path.join(self.skills, document(number)["folder"])

    def listing(self):
        found = {}
        for root, _, files in os.walk(os.path.join(self.home, ".zudev")):
            for name in files:
                with open(os.path.join(root, name), "rb") as handle:
                    found[os.path.relpath(os.path.join(root, name), self.home)] = handle.read()
        return found

    def test_install_update_and_remove(self):
        result = self.run_installer([document(1), document(2)])
        self.assertEqual((result.returncode, result.stdout), (0, b"OK\n"), result.stderr)
        with open(os.path.join(self.folder(1), "SKILL.md"), "rb") as handle:
            self.assertEqual(handle.read(), document(1)["content"].encode())
        with open(os.path.join(self.folder(1), ".zudev-cloud.json"), "rb") as handle:
            self.assertEqual(handle.read(), json.dumps({"cloudUserID": OWNER, "skillID": document(1)["skillID"],
                                                        "digest": document(1)["digest"]},
                                                       separators=(",", ":")).encode())
        self.assertEqual(stat.S_IMODE(os.stat(self.folder(1)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.folder(1), "SKILL.md")).st_mode), 0o600)
        path = os.path.join(self.home, ".zudev")
        for part in ("", "profiles", ACCOUNT, "claude", "skills"):
            path = os.path.join(path, part) if part else path
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700, path)

        unchanged = os.stat(os.path.join(self.folder(2), "SKILL.md")).st_ino
        os.makedirs(os.path.join(self.skills, "mes-notes"))
        self.assertEqual(self.run_installer([document(2), document(1, "Nouveau")]).returncode, 0)
        self.assertEqual(os.stat(os.path.join(self.folder(2), "SKILL.md")).st_ino, unchanged)
        with open(os.path.join(self.folder(1), "SKILL.md"), "rb") as handle:
            self.assertEqual(handle.read(), b"Nouveau")

        self.assertEqual(self.run_installer([]).returncode, 0)
        self.assertEqual(sorted(os.listdir(self.skills)), ["mes-notes"])

    def test_refusals_change_nothing(self):
        self.run_installer([document(1)])
        edited = document(2)
        edited["folder"] = edited["folder"][:-1] + "f"
        other_digest = document(3)
        other_digest["digest"] = "0" * 64
        cases = [
            ("payload too large", None, b" " * 2301953, "claude"),
            ("not JSON", None, b"{", "claude"),
            ("other provider", [document(1)], None, "openrouter"),
            ("account not a UUID", None, json.dumps({"accountID": "x", "provider": "claude", "documents": []}).encode(),
             "claude"),
            ("129 documents", [document(i) for i in range(129)], None, "claude"),
            ("folder not ours", [dict(document(4), folder="notes")], None, "claude"),
            ("folder and id disagree", [edited], None, "claude"),
            ("digest mismatch", [other_digest], None, "claude"),
            ("same folder twice", [document(5), document(5)], None, "claude"),
            ("another owner's folder to update", [document(1, "Autre", owner="11111111-1111-1111-1111-111111111111")],
             None, "claude"),
        ]
        before = self.listing()
        for name, documents, payload, provider in cases:
            with self.subTest(name):
                result = self.run_installer(documents, payload, provider)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn(b"OK", result.stdout)
                self.assertEqual(self.listing(), before)

    def test_changed_or_linked_folders_block_the_installer(self):
        def edited():
            with open(os.path.join(self.folder(1), "SKILL.md"), "w") as handle:
                handle.write("mine")

        def extra_file():
            with open(os.path.join(self.folder(1), "notes.txt"), "w") as handle:
                handle.write("n")

        def linked_profiles():
            shutil.rmtree(os.path.join(self.home, ".zudev", "profiles"))
            os.makedirs(os.path.join(self.home, "elsewhere"))
            os.symlink(os.path.join(self.home, "elsewhere"), os.path.join(self.home, ".zudev", "profiles"))

        for name, change, documents in [("edited, to update", edited, [document(1, "Nouveau")]),
                                        ("edited, to remove", edited, []),
                                        ("extra file, to remove", extra_file, []),
                                        ("linked profiles folder", linked_profiles, [])]:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.home, ".zudev"), True)
                shutil.rmtree(os.path.join(self.home, "elsewhere"), True)
                self.run_installer([document(1)])
                change()
                before = self.listing()
                result = self.run_installer(documents)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(self.listing(), before)
                self.assertFalse(os.path.exists(os.path.join(self.home, "elsewhere", ACCOUNT)))


if __name__ == "__main__":
    unittest.main()
