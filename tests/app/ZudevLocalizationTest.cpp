#include "app/ZudevLocalization.h"

#include "platform/UserDefaults.h"

#include <QDir>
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
        // No entry is dropped for the French key: its placeholders match the key's.
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QVariantList marker = {987654, QStringLiteral("«arg»")};
            EXPECT_EQ(fill(it.value(), it.key(), marker), fill(it.value(), it.value(), marker))
                << qPrintable(language) << " " << qPrintable(it.key());
        }
    }
    // The French table is the source: its values are its keys, but for the few keys written in
    // English (the English table keeps them as they are), which it translates.
    const auto& french = table(QStringLiteral("fr"));
    const auto& english = table(QStringLiteral("en"));
    for (auto it = french.begin(); it != french.end(); ++it) {
        if (english.value(it.key()) != it.key()) {
            EXPECT_EQ(it.key(), it.value());
        }
    }
    // Every language translates the same keys.
    EXPECT_EQ(QSet<QString>(french.keyBegin(), french.keyEnd()),
              QSet<QString>(table(QStringLiteral("en")).keyBegin(), table(QStringLiteral("en")).keyEnd()));
    EXPECT_EQ(QSet<QString>(french.keyBegin(), french.keyEnd()),
              QSet<QString>(table(QStringLiteral("zh-Hans")).keyBegin(), table(QStringLiteral("zh-Hans")).keyEnd()));
}

// The agent tree's and the browser's texts: every key their views translate, read from their QML
// sources (qsTr and ZudevApp.format of a literal) or handed to qsTr by their states, has a French,
// an English and a Simplified Chinese entry.
TEST(ZudevLocalization, TheAgentTreeAndBrowserTextsHaveTheThreeLanguages)
{
    QStringList keys = {
        // The agent dialog's labels and placeholders, and the browser's reload help.
        QStringLiteral("Vous / mission"),
        QStringLiteral("Agent"),
        QStringLiteral("Votre indication"),
        QStringLiteral("Mission / échange"),
        QStringLiteral("Aucun échange avec cet agent. Son chat conserve le contexte de l’équipe."),
        QStringLiteral("Aucune indication envoyée à cet agent depuis ce panneau."),
        QStringLiteral("Arrêter le chargement"),
        QStringLiteral("Actualiser la page"),
    };
    const QRegularExpression literal(QStringLiteral(R"re((?:qsTr|ZudevApp\.format)\(\s*"((?:[^"\\]|\\.)*)")re"));
    const QDir sources(QStringLiteral(ZUDEV_SOURCE_DIR "/src"));
    const QStringList views = {
        QStringLiteral("state/AgentTreePane.qml"),  QStringLiteral("state/AgentTreeHeader.qml"),
        QStringLiteral("state/AgentTreeControls.qml"), QStringLiteral("state/AgentTreeNodeCard.qml"),
        QStringLiteral("state/AgentTreeRailCard.qml"), QStringLiteral("state/ExchangePanel.qml"),
        QStringLiteral("state/AgentNodeDialog.qml"), QStringLiteral("state/AgentDialogCard.qml"),
        QStringLiteral("state/BrowserPane.qml"),     QStringLiteral("code/BrowserAddressField.qml"),
        QStringLiteral("code/BrowserToolButton.qml"), QStringLiteral("code/BrowserToolbarIcon.qml"),
    };
    for (const QString& view : views) {
        QFile file(sources.filePath(view));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(view);
        const QString source = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch& match : literal.globalMatch(source)) keys.append(match.captured(1));
    }
    ASSERT_GT(keys.size(), 30);
    for (const QString& language : {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("zh-Hans")})
        for (const QString& key : std::as_const(keys))
            EXPECT_TRUE(table(language).contains(key)) << qPrintable(language) << ": " << qPrintable(key);
    EXPECT_EQ(string(QStringLiteral("Échanges"), QStringLiteral("en")), QStringLiteral("Exchanges"));
    EXPECT_EQ(format(QStringLiteral("%lld agents"), {3}, QStringLiteral("zh-Hans")), QStringLiteral("3 个智能体"));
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
