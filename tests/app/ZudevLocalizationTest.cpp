#include "app/ZudevLocalization.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {
using namespace ZudevLocalization;

TEST(ZudevLocalization, ResolvesPreferencesToTheThreeLanguages)
{
    const struct {
        QString preference;
        QString expected;
    } cases[] = {
        {QStringLiteral("zh_TW"), QStringLiteral("zh-Hans")},
        {QStringLiteral("zh-Hant-TW"), QStringLiteral("zh-Hans")},
        {QStringLiteral("ZH"), QStringLiteral("zh-Hans")},
        {QStringLiteral("en-GB"), QStringLiteral("en")},
        {QStringLiteral("en"), QStringLiteral("en")},
        {QStringLiteral("de"), QStringLiteral("fr")},
        {QStringLiteral("es"), QStringLiteral("fr")},
        {QString(), QStringLiteral("fr")},
        {QStringLiteral("fr"), QStringLiteral("fr")},
    };
    for (const auto& c : cases) EXPECT_EQ(resolvedLanguage(c.preference), c.expected) << qPrintable(c.preference);
}

TEST(ZudevLocalization, LooksKeysUpInTheChosenTable)
{
    const struct {
        QString key;
        QString preference;
        QString expected;
    } cases[] = {
        {QStringLiteral("Nouveau chat"), QStringLiteral("en"), QStringLiteral("New chat")},
        {QStringLiteral("Nouveau chat"), QStringLiteral("zh_TW"), QStringLiteral("新建聊天")},
        {QStringLiteral("Nouveau chat"), QStringLiteral("de"), QStringLiteral("Nouveau chat")},
        {QStringLiteral("Rechercher"), QStringLiteral("en-US"), QStringLiteral("Search")},
        {QStringLiteral("Texte sans traduction"), QStringLiteral("en"), QStringLiteral("Texte sans traduction")},
    };
    for (const auto& c : cases) EXPECT_EQ(string(c.key, c.preference), c.expected) << qPrintable(c.key);
}

TEST(ZudevLocalization, WithoutAPreferenceTheSettingDecides)
{
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    EXPECT_EQ(string(QStringLiteral("Rechercher")), QStringLiteral("Search"));
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("zh-Hans"));
    EXPECT_EQ(executionDuration(3725), QStringLiteral("1小时2分5秒"));
}

TEST(ZudevLocalization, FillKeepsTheKeysPlaceholdersOrFallsBackToTheKey)
{
    const QVariantList three = {3};
    const struct {
        const char* name;
        QString translation;
        QString key;
        QVariantList arguments;
        QString expected;
    } cases[] = {
        {"matching translation", QStringLiteral("%d 条消息"), QStringLiteral("%d messages"), three, QStringLiteral("3 条消息")},
        {"untranslated key", QStringLiteral("%d messages"), QStringLiteral("%d messages"), three, QStringLiteral("3 messages")},
        {"object in place of integer", QStringLiteral("%@ messages"), QStringLiteral("%d messages"), three, QStringLiteral("3 messages")},
        {"extra placeholder", QStringLiteral("%d of %d"), QStringLiteral("%d messages"), three, QStringLiteral("3 messages")},
        {"missing placeholder", QStringLiteral("messages"), QStringLiteral("%d messages"), three, QStringLiteral("3 messages")},
        {"unknown conversion", QStringLiteral("%s messages"), QStringLiteral("%d messages"), three, QStringLiteral("3 messages")},
        {"dangling percent", QStringLiteral("%d messages %"), QStringLiteral("%d messages"), three, QStringLiteral("3 messages")},
        {"64-bit count", QStringLiteral("%lld 点"), QStringLiteral("%lld points"), {qint64(5000000000)}, QStringLiteral("5000000000 点")},
        {"reordered positions", QStringLiteral("%2$@ : %1$d"), QStringLiteral("%d · %@"), {7, QStringLiteral("x")}, QStringLiteral("x : 7")},
        {"swapped kinds", QStringLiteral("%@ · %d"), QStringLiteral("%d · %@"), {7, QStringLiteral("x")}, QStringLiteral("7 · x")},
        {"literal percent", QStringLiteral("100 %% · %d"), QStringLiteral("%d"), {4}, QStringLiteral("100 % · 4")},
        {"fewer arguments than placeholders", QStringLiteral("%d · %@"), QStringLiteral("%d · %@"), {1}, QStringLiteral("1 · %@")},
        {"no arguments at all", QStringLiteral("%d"), QStringLiteral("%d"), {}, QStringLiteral("%d")},
        {"position out of range", QStringLiteral("%999$d"), QStringLiteral("%d"), {1}, QStringLiteral("1")},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.translation, c.key, c.arguments), c.expected) << c.name;
}

TEST(ZudevLocalization, AMalformedTableEntryFallsBackToTheFrenchKey)
{
    // A translator's slip in a table: the entry reads an object where the key has a number.
    const QHash<QString, QString> table = parseStringsTable(QByteArrayLiteral(
        "/* comment */\n\"%d messages\" = \"%@ %@ messages\";\n"
        "// line comment\n\"%d action\" = \"%d action\\n\\\"done\\\"\";\n"
        "\"broken\" \"no equals\";\n\"unterminated\" = \"value"));
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.value(QStringLiteral("%d action")), QStringLiteral("%d action\n\"done\""));
    EXPECT_EQ(fill(table.value(QStringLiteral("%d messages")), QStringLiteral("%d messages"), {2}),
              QStringLiteral("2 messages"));
}

TEST(ZudevLocalization, TablesOfEveryLanguageKeepTheirKeysPlaceholders)
{
    for (const QString& language : {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        const auto& entries = table(language);
        ASSERT_FALSE(entries.isEmpty()) << qPrintable(language);
        // No entry is dropped for the French key: its placeholders match the key's. The views
        // fill "%1" themselves (QML's arg()): the translation keeps the same ones.
        static const QRegularExpression qmlPlaceholder(QStringLiteral("%\\d(?!\\$)"));
        const auto qmlPlaceholders = [](const QString& text) {
            QStringList found;
            for (const QRegularExpressionMatch& match : qmlPlaceholder.globalMatch(text)) found.append(match.captured());
            found.sort();
            return found;
        };
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QVariantList marker = {987654, QStringLiteral("«arg»")};
            if (it.key().contains(qmlPlaceholder))
                EXPECT_EQ(qmlPlaceholders(it.value()), qmlPlaceholders(it.key())) << qPrintable(language) << " " << qPrintable(it.key());
            else
                EXPECT_EQ(fill(it.value(), it.key(), marker), fill(it.value(), it.value(), marker))
                    << qPrintable(language) << " " << qPrintable(it.key());
        }
    }
    // The French table is the source: its values are its keys, but for the few keys written in
    // English (the English table keeps them as they are), which it translates.
    const auto& french = table(QStringLiteral("fr"));
    const auto& english = table(QStringLiteral("en"));
    for (auto it = french.begin(); it != french.end(); ++it) {
        // A text in one of its senses ("Annuler|défaire") reads as the text itself.
        if (english.value(it.key()) != it.key()) {
            EXPECT_EQ(it.key().section(u'|', 0, 0), it.value());
        }
    }
    // Every language translates the same keys.
    EXPECT_EQ(QSet<QString>(french.keyBegin(), french.keyEnd()),
              QSet<QString>(table(QStringLiteral("en")).keyBegin(), table(QStringLiteral("en")).keyEnd()));
    EXPECT_EQ(QSet<QString>(french.keyBegin(), french.keyEnd()),
              QSet<QString>(table(QStringLiteral("zh-Hans")).keyBegin(), table(QStringLiteral("zh-Hans")).keyEnd()));
}

namespace {
// A quoted text of a source file, its C and JavaScript escapes undone.
QString unquoted(const QString& body)
{
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != u'\\' || i + 1 >= body.size()) {
            text += body[i];
        } else if (body[i + 1] == u'u' && i + 5 < body.size()) {
            text += QChar(char16_t(body.mid(i + 2, 4).toUInt(nullptr, 16)));
            i += 5;
        } else {
            const QChar c = body[++i];
            text += c == u'n' ? QChar(u'\n') : c;
        }
    }
    return text;
}

// The French texts that the views and their states hand to the table as literals: qsTr (with
// its context), ZudevApp.format, a state's translated() or localized() in QML; ZudevLocalization's
// lookups, tr, QCoreApplication::translate and QT_TR_NOOP in C++.
QMap<QString, QString> lookedUpTexts()
{
    static const QString quoted = QStringLiteral(R"re(\s*(?:QStringLiteral\(\s*|u)?(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'))re");
    static const QRegularExpression qml(QStringLiteral(R"re((?:qsTr|ZudevApp\.format)\()re") + quoted +
                                        QStringLiteral(R"re((?:\s*,\s*"((?:[^"\\]|\\.)*)")?)re"));
    static const QRegularExpression stateLookup(QStringLiteral(R"re(\.(?:translated|localized)\(([^)\n]*)\))re"));
    static const QRegularExpression anyLiteral(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    static const QRegularExpression cpp(
        QStringLiteral(R"re((?:ZudevLocalization::(?:string|format)\(|\btr\(|QT_TR_NOOP\(|translate\(\s*"[^"]*"\s*,))re") +
        quoted);
    QMap<QString, QString> texts; // text → the file it was found in
    QDirIterator files(QStringLiteral(ZUDEV_SOURCE_DIR "/src"), {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString source = QString::fromUtf8(file.readAll());
        const QString name = QDir(QStringLiteral(ZUDEV_SOURCE_DIR)).relativeFilePath(path);
        const auto add = [&](const QString& text) {
            // A text without a letter but its placeholders ("+%lld", "%1/%2") reads the same in every language.
            static const QRegularExpression placeholder(QStringLiteral(R"re(%(\d+\$)?l*[dui@]|%\d)re"));
            static const QRegularExpression letter(QStringLiteral("\\p{L}"));
            if (QString(text).remove(placeholder).contains(letter)) texts.insert(text, name);
        };
        if (path.endsWith(QLatin1String(".qml"))) {
            for (const QRegularExpressionMatch& match : qml.globalMatch(source)) {
                const QString text = unquoted(match.captured(1) + match.captured(2));
                add(match.captured(3).isEmpty() ? text : ZudevLocalization::contextualKey(text, unquoted(match.captured(3))));
            }
            for (const QRegularExpressionMatch& call : stateLookup.globalMatch(source))
                for (const QRegularExpressionMatch& match : anyLiteral.globalMatch(call.captured(1))) add(unquoted(match.captured(1)));
        } else {
            for (const QRegularExpressionMatch& match : cpp.globalMatch(source)) add(unquoted(match.captured(1) + match.captured(2)));
        }
    }
    return texts;
}
} // namespace

// Every text the interface shows or names for accessibility through the table has its entry in
// each language: one missing stays French in English and in Chinese.
TEST(ZudevLocalization, EveryTextLookedUpHasTheThreeLanguages)
{
    QMap<QString, QString> texts = lookedUpTexts();
    // Texts a state hands to a view's qsTr as values: the agent dialog's labels and placeholders.
    for (const char* handed : {"Vous / mission", "Agent", "Votre indication", "Mission / échange",
                               "Aucun échange avec cet agent. Son chat conserve le contexte de l’équipe.",
                               "Aucune indication envoyée à cet agent depuis ce panneau."})
        texts.insert(QString::fromUtf8(handed), QStringLiteral("src/state/teams/AgentNodeDialog.cpp"));
    // The scan reads the views of every part of the window.
    for (const char* known : {"Sur quoi allons-nous travailler ?", "Que voulez-vous faire ?", "Travaillez avec %@",
                              "Ajouter une pièce jointe", "Arrêter le chargement", "Moyen", "Prêt", "Agent principal"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(known))) << known;
    for (const QString& language : {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("zh-Hans")})
        for (auto it = texts.begin(); it != texts.end(); ++it)
            EXPECT_TRUE(table(language).contains(it.key()))
                << qPrintable(language) << " lacks \"" << qPrintable(it.key()) << "\" (" << qPrintable(it.value()) << ")";
    EXPECT_EQ(string(QStringLiteral("Échanges"), QStringLiteral("en")), QStringLiteral("Exchanges"));
    EXPECT_EQ(format(QStringLiteral("%lld agents"), {3}, QStringLiteral("zh-Hans")), QStringLiteral("3 个智能体"));
}

// "Annuler" both cancels and undoes in French; the undo has its own key, which French reads back
// as "Annuler".
TEST(ZudevLocalization, CancelAndUndoAreTwoTexts)
{
    const QString undo = contextualKey(QStringLiteral("Annuler"), QStringLiteral("défaire"));
    const struct {
        QString language;
        QString cancel;
        QString undone;
    } cases[] = {
        {QStringLiteral("fr"), QStringLiteral("Annuler"), QStringLiteral("Annuler")},
        {QStringLiteral("en"), QStringLiteral("Cancel"), QStringLiteral("Undo")},
        {QStringLiteral("zh-Hans"), QStringLiteral("取消"), QStringLiteral("撤销")},
    };
    for (const auto& c : cases) {
        const LocalizableTranslator translator(c.language);
        EXPECT_EQ(translator.translate("View", "Annuler"), c.cancel) << qPrintable(c.language);
        EXPECT_EQ(translator.translate("View", "Annuler", "défaire"), c.undone) << qPrintable(c.language);
        EXPECT_EQ(string(undo, c.language), c.undone) << qPrintable(c.language);
    }
    // A context no table knows reads its French text.
    EXPECT_EQ(LocalizableTranslator(QStringLiteral("en")).translate("View", "Annuler", "inconnu"), QString());
}

TEST(ZudevLocalization, ExecutionDurations)
{
    const struct {
        qint64 seconds;
        QString french;
        QString chinese;
    } cases[] = {
        {-5, QStringLiteral("0 s"), QStringLiteral("0秒")},
        {0, QStringLiteral("0 s"), QStringLiteral("0秒")},
        {59, QStringLiteral("59 s"), QStringLiteral("59秒")},
        {60, QStringLiteral("1 min 0 s"), QStringLiteral("1分0秒")},
        {3600, QStringLiteral("1 h 0 min 0 s"), QStringLiteral("1小时0分0秒")},
        {3725, QStringLiteral("1 h 2 min 5 s"), QStringLiteral("1小时2分5秒")},
        {90000, QStringLiteral("25 h 0 min 0 s"), QStringLiteral("25小时0分0秒")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(executionDuration(c.seconds, QStringLiteral("fr")), c.french) << c.seconds;
        EXPECT_EQ(executionDuration(c.seconds, QStringLiteral("en")), c.french) << c.seconds;
        EXPECT_EQ(executionDuration(c.seconds, QStringLiteral("zh-Hans")), c.chinese) << c.seconds;
    }
}

TEST(ZudevLocalization, ActivityCountSummaries)
{
    const struct {
        qint64 messages;
        qint64 actions;
        QString preference;
        std::optional<QString> expected;
    } cases[] = {
        {0, 0, QStringLiteral("fr"), std::nullopt},
        {3, 1, QStringLiteral("fr"), QStringLiteral("3 messages · 1 action")},
        {1, 1, QStringLiteral("fr"), QStringLiteral("1 message · 1 action")},
        {0, 2, QStringLiteral("fr"), QStringLiteral("2 actions")},
        {2, 0, QStringLiteral("de"), QStringLiteral("2 messages")},
        {2, 3, QStringLiteral("zh-Hans"), QStringLiteral("2 条消息 · 3 个操作")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activityCountSummary({c.messages, c.actions}, c.preference), c.expected) << c.messages << " " << c.actions;
}

TEST(ZudevLocalization, ConnectionStatusTranslatesOnlyTheLeadingPhrase)
{
    const struct {
        QString status;
        QString preference;
        QString expected;
    } cases[] = {
        {QStringLiteral("Échec SSH : Permission denied (publickey)."), QStringLiteral("en"),
         QStringLiteral("SSH failure: Permission denied (publickey).")},
        {QStringLiteral("Connexion OK — 12 ms"), QStringLiteral("en"), QStringLiteral("Connection OK — 12 ms")},
        {QStringLiteral("Non connecté : ravev"), QStringLiteral("zh-Hans"), QStringLiteral("未连接：ravev")},
        {QStringLiteral("échec ssh : x"), QStringLiteral("en"), QStringLiteral("échec ssh : x")},
        {QStringLiteral("Connexion OK"), QStringLiteral("de"), QStringLiteral("Connexion OK")},
        {QStringLiteral("Rechercher"), QStringLiteral("en"), QStringLiteral("Search")},
    };
    for (const auto& c : cases) EXPECT_EQ(connectionStatus(c.status, c.preference), c.expected) << qPrintable(c.status);
}
} // namespace
