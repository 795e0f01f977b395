/*
 * Checks the translation tables and the functions that read them. The first tests take a
 * preference to one of three languages, look a key up and fill its placeholders, falling back to
 * the key when a translation is absent or does not fit. The middle ones compare the real tables
 * with each other, with the texts the interface uses and with the README, so a changed label can
 * fail here while the lookup code is untouched. The last cover contextual keys, durations, counts
 * and connection statuses. One test sets the language through the shared UserDefaults; the other
 * lookups name theirs.
 */
#include "app/ZudevLocalization.h"

#include "app/InterfaceTexts.h"

#include "platform/UserDefaults.h"

#include <QMap>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {
using namespace ZudevLocalization;

TEST(ZudevLocalization, ResolvesPreferencesToTheThreeLanguages)
{
    // The language part alone counts, whatever its case, separator or region: "zh_TW",
    // "zh-Hant-TW" and "ZH" all end at zh-Hans, the one Chinese table. Whatever is neither Chinese
    // nor English, the empty preference included, ends at French.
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
    // The preference is resolved before the lookup, so "zh_TW" reaches the Chinese table and "de"
    // the French one. A key without an entry comes back unchanged, so the reader sees French
    // rather than an empty label.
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
    // With no preference argument the setting is read at each call: the second value takes effect
    // although a lookup has already been made under the first. The test does not put the setting
    // back.
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    EXPECT_EQ(string(QStringLiteral("Rechercher")), QStringLiteral("Search"));
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("zh-Hans"));
    // 3725 is 3600 + 2 × 60 + 5, hence 1 hour, 2 minutes and 5 seconds.
    EXPECT_EQ(executionDuration(3725), QStringLiteral("1小时2分5秒"));
}

TEST(ZudevLocalization, FillKeepsTheKeysPlaceholdersOrFallsBackToTheKey)
{
    // A translation is used only if its placeholders agree with the key's in number, position and
    // kind; otherwise the whole key is filled instead. Explicit positions may reorder them: "%2$@
    // : %1$d" still has the number first and the object second, so it gives "x : 7". "%@ · %d"
    // puts an object where the key has a number and falls back to "7 · x". A placeholder left
    // without an argument stays as written, as in "1 · %@".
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
    // Of the four entries two survive: the one without an equals sign and the one whose value is
    // never closed are dropped, and neither takes the good ones with it. Both kinds of comment are
    // skipped.
    ASSERT_EQ(table.size(), 2);
    // The escapes are decoded by the parser: the table holds a real line break and real quotes.
    EXPECT_EQ(table.value(QStringLiteral("%d action")), QStringLiteral("%d action\n\"done\""));
    // The parser keeps this entry, since its syntax is right. It is fill that rejects it, for two
    // objects against the key's single number.
    EXPECT_EQ(fill(table.value(QStringLiteral("%d messages")), QStringLiteral("%d messages"), {2}),
              QStringLiteral("2 messages"));
}

TEST(ZudevLocalization, TablesOfEveryLanguageKeepTheirKeysPlaceholders)
{
    // French is checked too: its table has values of its own for the keys written in English and
    // for the contextual ones.
    for (const QString& language : {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        const auto& entries = table(language);
        ASSERT_FALSE(entries.isEmpty()) << qPrintable(language);
        // No entry is dropped for the French key: its placeholders match the key's. The views
        // fill "%1" themselves (QML's arg()): the translation keeps the same ones.
        static const QRegularExpression qmlPlaceholder(QStringLiteral("%\\d(?!\\$)"));
        const auto qmlPlaceholders = [](const QString& text) {
            QStringList found;
            for (const QRegularExpressionMatch& match : qmlPlaceholder.globalMatch(text)) found.append(match.captured());
            // Sorted, because a translation may move %1 after %2; it must still hold the same
            // placeholders, each as many times.
            found.sort();
            return found;
        };
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            // Filling a translation against itself leaves nothing to fall back from, so it shows
            // the translation's own wording. If filling it against its key gives another text, the
            // entry was rejected: for the key "%d messages" a bad Chinese entry would read "987654
            // messages". The unusual number and the quoted word stand out in a failure message.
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
    // An English value equal to its key marks a key written in English; the loop below leaves
    // those out, as their French value differs by design.
    const auto& english = table(QStringLiteral("en"));
    for (auto it = french.begin(); it != french.end(); ++it) {
        // A text in one of its senses ("Annuler|défaire") reads as the text itself.
        if (english.value(it.key()) != it.key()) {
            // The part before the first bar is compared, so "Annuler|défaire" must read "Annuler";
            // a key without a bar is compared whole.
            EXPECT_EQ(it.key().section(u'|', 0, 0), it.value());
        }
    }
    // Every language translates the same keys.
    EXPECT_EQ(QSet<QString>(french.keyBegin(), french.keyEnd()),
              QSet<QString>(table(QStringLiteral("en")).keyBegin(), table(QStringLiteral("en")).keyEnd()));
    // The sets must be equal, so a surplus key in one table fails just as a missing one does. An
    // entry has to be added to or removed from the three tables together.
    EXPECT_EQ(QSet<QString>(french.keyBegin(), french.keyEnd()),
              QSet<QString>(table(QStringLiteral("zh-Hans")).keyBegin(), table(QStringLiteral("zh-Hans")).keyEnd()));
}


// Every text the interface shows or names for accessibility through the table has its entry in
// each language: one missing stays French in English and in Chinese.
TEST(ZudevLocalization, EveryTextLookedUpHasTheThreeLanguages)
{
    // The map goes from each text to the file named in the failure message.
    QMap<QString, QString> texts = InterfaceTexts::lookedUp();
    // Texts a state hands to a view's qsTr as values: the agent dialog's labels and placeholders.
    for (const char* handed : {"Vous / mission", "Agent", "Votre indication", "Mission / échange",
                               "Aucun échange avec cet agent. Son chat conserve le contexte de l’équipe.",
                               "Aucune indication envoyée à cet agent depuis ce panneau."})
        texts.insert(QString::fromUtf8(handed), QStringLiteral("src/state/teams/AgentNodeDialog.cpp"));
    // The scan reads the views of every part of the window, the keys a condition chooses, the
    // literals bound to a property that a view looks up and the status lines the cloud page translates.
    for (const char* known : {"Sur quoi allons-nous travailler ?", "Que voulez-vous faire ?", "Travaillez avec %@",
                              "Ajouter une pièce jointe", "Arrêter le chargement", "Moyen", "Prêt", "Agent principal",
                              "%d messages précédents", "Créer le compte", "Serveur", "Rechercher une machine ou un alias",
                              "Compte Zudev connecté."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(known))) << known;
    // The lookup itself would hide a gap by returning the key, so the tables are asked directly
    // whether they contain it.
    for (const QString& language : {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("zh-Hans")})
        for (auto it = texts.begin(); it != texts.end(); ++it)
            EXPECT_TRUE(table(language).contains(it.key()))
                << qPrintable(language) << " lacks \"" << qPrintable(it.key()) << "\" (" << qPrintable(it.value()) << ")";
    // Having a key says nothing of its value, so two translations are read back, the second
    // through format with its count filled in.
    EXPECT_EQ(string(QStringLiteral("Échanges"), QStringLiteral("en")), QStringLiteral("Exchanges"));
    EXPECT_EQ(format(QStringLiteral("%lld agents"), {3}, QStringLiteral("zh-Hans")), QStringLiteral("3 个智能体"));

    // A text that a state builds from French pieces and hands to a view never reaches the table:
    // it stays French in English and in Chinese. The few that are shown as built say why.
    const struct {
        const char* file;
        // For the reader only: the checks below use the file and the pieces, not the reason.
        const char* why;
        // Pieces are compared exactly, spaces included, so " remarque" and " remarques" are two
        // entries.
        std::initializer_list<const char*> pieces;
    } shownAsBuilt[] = {
        {"src/app/rail/ProfileAccountsModel.cpp", "an account row's help, shown as built",
         {"Les comptes ", " restent dans leurs chats", "Utiliser ", " pour les prochains messages de ce chat"}},
        {"src/window/rail/ChangeRailState.cpp", "appended untranslated to the translated count",
         {" · nombres approximatifs"}},
        {"src/window/composer/ComposerView.cpp", "the composer's count of remarks, shown as built", {" remarque", " remarques"}},
        {"src/window/layout/ContentViewTitleBar.cpp", "the project title's accessibility label, as built", {"Projet "}},
        {"src/settings/pages/ManageView.cpp", "a removal alert's message, shown verbatim",
         {"Le compte ", " sera retiré de Zudev. Ses profils de connexion ne sont pas modifiés.", "La connexion ",
          " sera retirée de Zudev.", "Le chat « ", " », ses messages et ses pièces jointes seront supprimés définitivement."}},
        {"src/state/teams/AgentTreeRailCard.cpp", "the rail card's summary, shown as built",
         {" rôles · ", " en cours", " sous-agents"}},
        {"src/state/teams/AgentTreePane.cpp", "an instruction for an agent, not a text of the view",
         {"Pour le sous-agent ", ", merci de transmettre :\n\n"}},
    };
    // The file is part of the pair: a piece allowed in one file still fails when another file
    // builds it.
    QSet<std::pair<QString, QString>> allowed;
    for (const auto& entry : shownAsBuilt)
        for (const char* piece : entry.pieces) allowed.insert({QString::fromUtf8(entry.file), QString::fromUtf8(piece)});
    // The line number is left out of the pair and serves the message alone, so moving code within
    // its file needs no change to the list. What is gathered here then shows which allowed entries
    // are no longer built anywhere.
    QSet<std::pair<QString, QString>> seen;
    for (const InterfaceTexts::Composed& text : InterfaceTexts::composedWithoutLookup()) {
        seen.insert({text.file, text.text});
        EXPECT_TRUE(allowed.contains({text.file, text.text}))
            << qPrintable(text.file) << ":" << text.line << " builds \"" << qPrintable(text.text) << "\" without the table";
    }
    // An entry whose text went away goes too.
    for (const auto& entry : allowed) EXPECT_TRUE(seen.contains(entry)) << qPrintable(entry.first) << " " << qPrintable(entry.second);
}

// The README's first steps name the controls as the English interface labels them, each with
// its French label beside it: "Settings" ("Réglages").
TEST(ZudevLocalization, TheReadmeNamesEachControlInEnglishBesideItsFrenchLabel)
{
    // The source directory is joined to the name at compile time, so the README read is that of
    // the source tree, whatever the working directory.
    QFile file(QStringLiteral(ZUDEV_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(file.readAll());
    const qsizetype start = readme.indexOf(QLatin1String("## First use"));
    ASSERT_GE(start, 0);
    // The section runs up to the next second-level heading. The search starts one character on and
    // includes the space after the two signs, so a "###" heading inside the section does not end
    // it.
    const QString firstUse = readme.mid(start, readme.indexOf(QLatin1String("\n## "), start + 1) - start);
    static const QRegularExpression quoted(QStringLiteral(R"re("([^"\n]+)")re"));
    int labels = 0;
    for (const QRegularExpressionMatch& match : quoted.globalMatch(firstUse)) {
        const QString french = match.captured(1);
        const QString english = string(french, QStringLiteral("en"));
        // Quoted text that is no key of the French table, as an English label usually is, is
        // passed over; so is a label that reads the same in both languages, which needs no pair.
        if (!table(QStringLiteral("fr")).contains(french) || english == french) continue;
        ++labels;
        // For "Settings" ("Réglages") the text kept ends with "Settings" and its opening
        // parenthesis. Trimming drops a space or line break after a parenthesis or comma, so that
        // the pattern below can be anchored at the end.
        const QString before = firstUse.left(match.capturedStart()).trimmed();
        static const QRegularExpression pairOpening(QStringLiteral(R"re("([^"\n]+)"\s*[(,]$)re"));
        const QRegularExpressionMatch pair = pairOpening.match(before);
        EXPECT_TRUE(pair.hasMatch() && pair.captured(1) == english)
            << "\"" << qPrintable(french) << "\" without \"" << qPrintable(english) << "\" before it";
    }
    // Without this floor the test would pass on a section where no label was recognised, since the
    // loop would then check nothing.
    EXPECT_GE(labels, 8) << "the first steps name the settings, the accounts and the project controls";
}

// "Annuler" both cancels and undoes in French; the undo has its own key, which French reads back
// as "Annuler".
TEST(ZudevLocalization, CancelAndUndoAreTwoTexts)
{
    // The context becomes part of the key, so the undo has an entry of its own and the plain
    // "Annuler" remains the cancel.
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
        // The translator takes the context as its third argument and string takes it inside the
        // key; both must reach the same entry, or the views and the C++ code would show different
        // words.
        EXPECT_EQ(translator.translate("View", "Annuler"), c.cancel) << qPrintable(c.language);
        EXPECT_EQ(translator.translate("View", "Annuler", "défaire"), c.undone) << qPrintable(c.language);
        EXPECT_EQ(string(undo, c.language), c.undone) << qPrintable(c.language);
    }
    // A context no table knows reads its French text.
    EXPECT_EQ(LocalizableTranslator(QStringLiteral("en")).translate("View", "Annuler", "inconnu"), QString());
}

TEST(ZudevLocalization, ExecutionDurations)
{
    // A negative duration counts as zero. Once a larger unit appears the smaller ones stay, even
    // at zero, so 3600 gives "1 h 0 min 0 s". Hours are not gathered into days: 90000 is 25 ×
    // 3600, hence 25 h.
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
        // English uses the same unit signs as French, so the French column serves for both.
        EXPECT_EQ(executionDuration(c.seconds, QStringLiteral("en")), c.french) << c.seconds;
        EXPECT_EQ(executionDuration(c.seconds, QStringLiteral("zh-Hans")), c.chinese) << c.seconds;
    }
}

TEST(ZudevLocalization, ActivityCountSummaries)
{
    // A count of zero is left out along with its separator, and two zeros give nullopt rather than
    // an empty text. One takes the singular and the two counts are independent: 3 and 1 give "3
    // messages · 1 action".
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
    // What follows the phrase is kept word for word, since it may be the output of a tool. The
    // punctuation belongs to the translated phrase: the French space before the colon goes in
    // English, and Chinese has its own wide colon. The match respects case, so "échec ssh : x" is
    // left alone, while a status that is itself a key, such as "Rechercher", is translated whole.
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
