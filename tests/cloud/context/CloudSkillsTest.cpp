/*
 * Checks how cloud skills become files in the local profiles. CloudSkills::parse turns one JSON
 * object into a folder name and the bytes of SKILL.md, with slug and stripFrontmatter doing the
 * text work. CloudSkills::reconcile then makes each account's skills folder match the given list.
 * Beside SKILL.md it keeps a marker holding the cloud user, the skill id and a digest, and later
 * calls use it to tell their own untouched folders from changed or foreign ones. The tests cover
 * the text rules, an unchanged second pass, refusal of a whole batch and protection of the user's
 * edits.
 */
#include "cloud/context/CloudSkills.h"
#include "model/Utilities.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString user = QStringLiteral("9A8B7C6D-1111-2222-3333-444455556666");
const QString skillID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-7A86B72C950E");
const Account ravev{QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"), QStringLiteral("R"), Provider::ravev, {}, false};
const Account claude{QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002"), QStringLiteral("C"), Provider::claude, {}, false};
const Account openRouter{QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003"), QStringLiteral("O"), Provider::openrouter,
                         {}, false};

CloudJSON::Object skill(const QString& id, const QString& name, const QString& content,
                        const QString& description = QStringLiteral("Aide"))
{
    return CloudJSON::Object{{QStringLiteral("id"), CloudJSON::string(id)},
                             {QStringLiteral("name"), CloudJSON::string(name)},
                             {QStringLiteral("content"), CloudJSON::string(content)},
                             {QStringLiteral("description"), CloudJSON::string(description)},
                             {QStringLiteral("enabledOnThisDevice"), CloudJSON::boolean(true)}};
}

// Pads the decimal number to the twelve digits of a UUID's last group: 7 gives
// 00000000-0000-0000-0000-000000000007.
QString numberedID(int i)
{
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0'));
}

// The bytes at `path`, or nothing when there is no readable file there.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file written anew and renamed over the old one gets another inode even when its bytes are the
// same, which a comparison of contents would miss. lstat looks at a link itself and not at its
// target; a missing path gives 0.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

TEST(CloudSkillSlugs, NamesBecomeShortLatinFolderNames)
{
    // Runs of other characters become one hyphen, and a leading one is dropped, so "Écrire" starts
    // at "crire". Cyrillic is transliterated, but accented Latin letters are not kept, even when
    // the accent is a separate code point. The cut comes at 20 characters, after the trimming: 19
    // letters and a space leave a final hyphen. A name with nothing usable becomes "skill".
    const struct {
        QString name;
        QString slug;
    } cases[] = {
        {QStringLiteral("Écrire des tests"), QStringLiteral("crire-des-tests")},
        {QStringLiteral("?!… ---"), QStringLiteral("skill")},
        {QStringLiteral("Revue  de\r\ncode"), QStringLiteral("revue-de-code")},
        {QStringLiteral("Привет мир"), QStringLiteral("privet-mir")},
        {QStringLiteral("Une très longue phrase de test"), QStringLiteral("une-tr-s-longue-phra")},
        {QStringLiteral("abcdefghijklmnopqrs tuv"), QStringLiteral("abcdefghijklmnopqrs-")},
        {QStringLiteral("Cafe\u0301 noir"), QStringLiteral("caf-noir")},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudSkills::slug(c.name), c.slug) << c.name.toStdString();
}

TEST(CloudSkillFiles, SkillFileBytesAndFrontMatter)
{
    // The skill's own front matter is replaced by a generated one whose name is the folder. In the
    // description, quotes and slashes are escaped as in JSON, and carriage return and line feed
    // each turn into a space, hence the two spaces before "et c". The body gets LF line ends,
    // loses its outer blank space and ends with one newline.
    const CloudSkills::Definition definition = CloudSkills::parse(
        skill(skillID, QStringLiteral("  ?!  "), QStringLiteral("---\r\ntitle: x\r\n---\r\n\r\nBody\r\n"),
              QStringLiteral("Lit \"a/b\"\r\net c")));
    EXPECT_EQ(definition.folder, QStringLiteral("zudev-cloud-skill-0f8fad5bd9cb469fa1657a86b72c950e"));
    EXPECT_EQ(definition.data, QByteArray("---\nname: zudev-cloud-skill-0f8fad5bd9cb469fa1657a86b72c950e\n"
                                          "description: \"Lit \\\"a\\/b\\\"  et c\"\n---\n\nBody\n"));
    // An empty description is valid and written as an empty quoted string. A missing one is
    // refused, as the batch test shows.
    EXPECT_TRUE(CloudSkills::parse(skill(skillID, QStringLiteral("x"), QStringLiteral("y"), QString()))
                    .data.contains("\ndescription: \"\"\n"));

    // Front matter is removed only if a closing line of dashes exists; otherwise the whole text
    // counts as body, so no content is lost. CRLF becomes LF, while a carriage return on its own
    // is left alone.
    const struct {
        const char* name;
        QString content;
        QString body;
    } frontMatter[] = {
        {"closed", QStringLiteral("---\na: 1\n---\n  Corps \n"), QStringLiteral("Corps")},
        {"never closed", QStringLiteral("---\na: 1\nCorps\r\n"), QStringLiteral("---\na: 1\nCorps")},
        {"none", QStringLiteral("\n Corps\r\nsuite \n"), QStringLiteral("Corps\nsuite")},
        {"lone carriage returns stay", QStringLiteral("a\rb"), QStringLiteral("a\rb")},
        {"only front matter", QStringLiteral("---\na: 1\n---\n"), QString()},
    };
    for (const auto& c : frontMatter) EXPECT_EQ(CloudSkills::stripFrontmatter(c.content), c.body) << c.name;
}

class CloudSkillsTest : public testing::Test {
protected:
    // Nothing creates this folder before reconcile does, so its mere existence tells whether a
    // call wrote anything.
    QString root = Sandbox::temp() + QStringLiteral("/Profiles");

    QString skills(const Account& account) const { return CloudSkills::profileDirectory(account, root) + "/skills"; }
    // Looks in the first account's profile only. The slug must be the one that the skill's name
    // yields, since it is part of the folder name.
    QString folderOf(const QString& id, const QString& slug = QStringLiteral("revue")) const
    {
        return skills(ravev) + "/zudev-cloud-" + slug + u'-' + id.toLower().remove(u'-');
    }
    void reconcile(const QList<CloudJSON::Object>& items, const QList<Account>& accounts = {ravev, claude})
    {
        CloudSkills::reconcile(items, accounts, user, root);
    }
    // Gives the kind of a CloudSkillError, or nullopt when the work succeeds. Other exceptions
    // pass through and fail the test.
    static std::optional<CloudSkillError::Kind> failure(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const CloudSkillError& error) {
            return error.kind();
        }
        return std::nullopt;
    }
};

TEST_F(CloudSkillsTest, InstallsOnceAndRewritesNothingUnchanged)
{
    // Just the first item counts as switched on. The second has the text "true" instead of a
    // boolean and the third has no flag at all; both are skipped before their other fields are
    // checked, so they do not spoil the batch.
    const QList<CloudJSON::Object> items{skill(skillID, QStringLiteral("Revue"), QStringLiteral("Relis le diff.")),
                                         CloudJSON::Object{{QStringLiteral("enabledOnThisDevice"), CloudJSON::string("true")}},
                                         CloudJSON::Object{{QStringLiteral("name"), CloudJSON::number(3)}}};
    reconcile(items, {ravev, claude, openRouter});
    const QString folder = folderOf(skillID);
    const QByteArray file = Sandbox::readFile(folder + "/SKILL.md");
    EXPECT_EQ(file, CloudSkills::parse(items[0]).data);
    // Compared byte for byte, so the order of the keys and the compact form are fixed too. The
    // digest covers the whole SKILL.md, generated front matter included.
    EXPECT_EQ(Sandbox::readFile(folder + "/.zudev-cloud.json"),
              QStringLiteral(R"({"cloudUserID":"%1","skillID":"0f8fad5b-d9cb-469f-a165-7a86b72c950e","digest":"%2"})")
                  .arg(user, CloudSkills::digest(file))
                  .toUtf8());
    EXPECT_EQ(Sandbox::readFile(CloudSkills::profileDirectory(claude, root) + "/.zudev-cloud-skills-used"), "1");
    EXPECT_EQ(QDir(skills(claude)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(CloudSkills::profileDirectory(openRouter, root))) << "OpenRouter agents read no skills";
    // Qt reports the rights of the owner and of the running user separately, so mode 0700 reads as
    // 0x7700 here. The mask also keeps the group and other bits, and any of them being set fails
    // the check.
    for (const QString& path : {root, root + u'/' + ravev.id, CloudSkills::profileDirectory(ravev, root), skills(ravev), folder})
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser) << path.toStdString();

    const ino_t skillFile = inodeOf(folder + "/SKILL.md");
    const ino_t marker = inodeOf(folder + "/.zudev-cloud.json");
    // The same skills again: digest and marker already agree, so both files must keep their
    // inodes.
    reconcile(items);
    EXPECT_EQ(inodeOf(folder + "/SKILL.md"), skillFile) << "an unchanged skill is not rewritten";
    EXPECT_EQ(inodeOf(folder + "/.zudev-cloud.json"), marker);

    // New content replaces both files.
    reconcile({skill(skillID, QStringLiteral("Revue"), QStringLiteral("Relis tout."))});
    // Name and id are the same as before, so the folder is too, and the skill is updated in place.
    EXPECT_TRUE(Sandbox::readFile(folder + "/SKILL.md").endsWith("\n\nRelis tout.\n"));

    // Signed out: untouched folders go, the user's own folder and the usage flag stay.
    QDir().mkpath(skills(ravev) + "/mes-notes");
    reconcile({});
    // Hidden entries are listed as well, so a leftover marker or temporary file would show up
    // beside the user's folder.
    EXPECT_EQ(QDir(skills(ravev)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("mes-notes")});
    EXPECT_TRUE(QFileInfo::exists(CloudSkills::profileDirectory(ravev, root) + "/.zudev-cloud-skills-used"));
}

// The whole batch is checked before the first write, so one bad skill leaves the profiles as they
// were, even next to valid ones.
TEST_F(CloudSkillsTest, AnInvalidBatchTouchesNothing)
{
    const auto valid = [](int i) { return skill(numberedID(i), QStringLiteral("S%1").arg(i), QStringLiteral("x")); };
    QList<CloudJSON::Object> many;
    // One more than the 128 skills allowed.
    for (int i = 0; i < 129; ++i) many.append(valid(i));
    CloudJSON::Object noDescription = valid(1);
    noDescription.remove(QStringLiteral("description"));
    const struct {
        const char* name;
        QList<CloudJSON::Object> items;
        QString cloudUser;
    } cases[] = {
        {"129 skills", many, user},
        {"101-character name", {skill(skillID, QString(101, u'n'), QStringLiteral("x"))}, user},
        {"blank name", {skill(skillID, QStringLiteral(" \n "), QStringLiteral("x"))}, user},
        {"NUL in content", {skill(skillID, QStringLiteral("n"), QStringLiteral("a") + QChar(u'\0'))}, user},
        {"empty content", {skill(skillID, QStringLiteral("n"), QString())}, user},
        {"content over 100,000 bytes", {skill(skillID, QStringLiteral("n"), QString(100'001, u'c'))}, user},
        {"no description", {noDescription}, user},
        {"id not a UUID", {skill(QStringLiteral("skill-1"), QStringLiteral("n"), QStringLiteral("x"))}, user},
        {"one folder twice", {valid(1), skill(numberedID(1).toLower(), QStringLiteral("S1"), QStringLiteral("y"))}, user},
        {"cloud user not a UUID", {valid(1)}, QStringLiteral("ana")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { CloudSkills::reconcile(c.items, {ravev}, c.cloudUser, root); }),
                  CloudSkillError::Kind::invalidSkill)
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(root)) << c.name;
    }
    EXPECT_EQ(failure([&] { CloudSkills::reconcile(many.mid(0, 128), {}, user, root); }), std::nullopt)
        << "128 skills pass, and no account means nothing written";
    EXPECT_FALSE(QFileInfo::exists(root));

    // Generated files of exactly 2 MiB pass; one byte more does not.
    QList<CloudJSON::Object> big;
    qint64 total = 0;
    // Fills up with files of 99,083 bytes, 83 of them around the content. The loop stops after 21
    // files, at 2,080,743 bytes, which leaves 16,409 of the 2,097,152 for the last one. No single
    // skill reaches the content limit, so only the total can be refused.
    for (int i = 0; total < CloudSkills::maximumTotalBytes - 100'000; ++i) {
        big.append(skill(numberedID(i), QStringLiteral("B"), QString(99'000, u'c')));
        total += CloudSkills::parse(big.last()).data.size();
    }
    const qint64 rest = CloudSkills::maximumTotalBytes - total;
    big.append(skill(numberedID(999), QStringLiteral("B"), QStringLiteral("c")));
    // Measures what surrounds the content by generating a file with one character and taking that
    // character off.
    const qint64 overhead = CloudSkills::parse(big.last()).data.size() - 1;
    // With 83 bytes around it, a content of 16,326 characters would fill the rest exactly; this is
    // one more. The letter takes one byte in UTF-8, so characters and bytes agree.
    big.last()[QStringLiteral("content")] = CloudJSON::string(QString(rest - overhead + 1, u'c'));
    EXPECT_EQ(failure([&] { reconcile(big, {ravev}); }), CloudSkillError::Kind::invalidSkill);
    EXPECT_FALSE(QFileInfo::exists(root));
    big.last()[QStringLiteral("content")] = CloudJSON::string(QString(rest - overhead, u'c'));
    EXPECT_EQ(failure([&] { reconcile(big, {ravev}); }), std::nullopt);
}

// Two kinds of refusal are told apart. modifiedSkill means that the marker is in order but the
// folder's contents are not as installed; unsafeDirectory means that the place cannot be shown to
// belong to this cloud user, or is not a real folder.
TEST_F(CloudSkillsTest, FoldersZudevDidNotWriteOrTheUserChangedAreKept)
{
    const CloudJSON::Object item = skill(skillID, QStringLiteral("Revue"), QStringLiteral("Relis."));
    const QString folder = folderOf(skillID);
    const struct {
        const char* name;
        std::function<void()> change;
        QList<CloudJSON::Object> items;
        CloudSkillError::Kind error;
    } cases[] = {
        {"edited, switched off", [&] { Sandbox::writeFile(folder + "/SKILL.md", "mine"); }, {}, CloudSkillError::Kind::modifiedSkill},
        {"edited, switched on", [&] { Sandbox::writeFile(folder + "/SKILL.md", "mine"); }, {item}, CloudSkillError::Kind::modifiedSkill},
        {"replaced by a link, switched on",
         [&] {
             QFile::remove(folder + "/SKILL.md");
             // The target does not exist, so writing through the link would create it, and the
             // comparison after the call would notice.
             QFile::link(Sandbox::temp() + "/elsewhere", folder + "/SKILL.md");
         },
         {item}, CloudSkillError::Kind::modifiedSkill},
        {"file added, switched off", [&] { Sandbox::writeFile(folder + "/notes.txt", "n"); }, {}, CloudSkillError::Kind::modifiedSkill},
        {"another cloud user's folder",
         [&] {
             // The other id has the same form and length, so the marker stays valid JSON and only
             // its owner differs.
             QByteArray marker = Sandbox::readFile(folder + "/.zudev-cloud.json");
             Sandbox::writeFile(folder + "/.zudev-cloud.json", marker.replace(user.toUtf8(), numberedID(7).toUtf8()));
         },
         {item}, CloudSkillError::Kind::unsafeDirectory},
        {"marker missing", [&] { QFile::remove(folder + "/.zudev-cloud.json"); }, {item}, CloudSkillError::Kind::unsafeDirectory},
        {"a plain file with our prefix", [&] { Sandbox::writeFile(skills(ravev) + "/zudev-cloud-x", "x"); }, {item},
         CloudSkillError::Kind::unsafeDirectory},
        {"skills folder is a link",
         [&] {
             // The link leads to a real but empty folder, so a reconcile that followed it could
             // install the skill outside the profile.
             QDir(skills(ravev)).removeRecursively();
             QDir().mkpath(Sandbox::temp() + "/real");
             QFile::link(Sandbox::temp() + "/real", skills(ravev));
         },
         {item}, CloudSkillError::Kind::unsafeDirectory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        // This folder lies outside the root, and removing the root takes away only the link to it.
        QDir(Sandbox::temp() + "/real").removeRecursively();
        reconcile({item}, {ravev});
        c.change();
        // May be empty, for a dangling link or an emptied folder. The check after the call then
        // still catches a file that reconcile wrote there.
        const QByteArray before = contentOf(folder + "/SKILL.md");
        EXPECT_EQ(failure([&] { reconcile(c.items, {ravev}); }), c.error);
        EXPECT_EQ(contentOf(folder + "/SKILL.md"), before) << "left as the user has it";
    }

    // A folder with an added file is still updated while its skill stays on.
    QDir(root).removeRecursively();
    reconcile({item}, {ravev});
    // The same added file blocked the removal above, because deleting the folder would take it
    // along. An update replaces just the generated files, so it can go ahead.
    Sandbox::writeFile(folder + "/notes.txt", "n");
    reconcile({skill(skillID, QStringLiteral("Revue"), QStringLiteral("Relis encore."))}, {ravev});
    EXPECT_TRUE(Sandbox::readFile(folder + "/SKILL.md").endsWith("Relis encore.\n"));
}

} // namespace
