/*
 * Feeds prompts, some with an attachment path, to ChatTitle::suggest and compares the French
 * titles it returns. A table pins the wording for intents, incidents, links and empty prompts; the
 * two tests after it pin the 62-character limit and the stretch at the start of the prompt outside
 * which an intent verb is ignored. Lengths are counted in graphemes, so an emoji built from
 * several code points counts once.
 */
#include "model/ChatTitle.h"

#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

namespace {
// Counts the boundaries found after position 0, one per grapheme. toNextBoundary returns -1 at the
// end, so an empty text gives 0; QString::size would count UTF-16 units instead.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0) ++count;
    return count;
}
} // namespace

TEST(ChatTitle, SuggestsTitlesFromPrompts)
{
    struct Case {
        QString prompt;
        std::optional<QString> attachment;
        QString expected;
    };
    // Not ASCII, so it is no secret-looking token.
    const QString longWord = QString(70, QChar(0xE9));
    // Two cases sit at the limit. Twenty "mot " end as 15 words, 15 * 3 letters + 14 spaces = 59
    // characters, because a sixteenth word would make 63. The 70-character word offers no space to
    // stop at, so it is cut at 62 and "fin" is lost.
    const Case cases[] = {
        {"", QStringLiteral("rapport final.pdf"), "Fichier : rapport final.pdf"},
        {"", QStringLiteral("/tmp/pièces/rapport final.pdf"), "Fichier : rapport final.pdf"},
        {"", std::nullopt, "Nouveau chat"},
        {"", QString(), "Nouveau chat"},
        {"  https://exemple.fr/a?b=c  ", std::nullopt, "Nouveau chat"},
        {"Titre : Migration de la base", std::nullopt, "Migration de la base"},
        {"title:Refonte", std::nullopt, "Refonte"},
        {"Titre :", std::nullopt, "Sujet : Titre"},
        {"Quel modèle es-tu ?", std::nullopt, "Identification du modèle"},
        {"which model are you", std::nullopt, "Identification du modèle"},
        {"Corrige le bug de connexion, merci", std::nullopt, "Correction : Bug de connexion"},
        {"Ajoute des tests", std::nullopt, "Ajout : Tests"},
        {"Ajoute un test pour valider le parseur", std::nullopt, "Ajout : Test"},
        {"L'application plante avec une erreur au démarrage", std::nullopt,
         "Incident : Plante avec une erreur au démarrage"},
        {"Explique-moi ce module", std::nullopt, "Sujet : Explique-moi ce module"},
        {"stp", std::nullopt, "Conversation"},
        {"FIX the login", std::nullopt, "Correction : Login"},
        {"Corrige parse_args dans le module", std::nullopt, "Correction : Parse args dans le module"},
        {"Corrige le lien https://exemple.fr/x?y=1 et la clé sk-abcDEF123_456", std::nullopt,
         "Correction : Lien et la clé"},
        {"Explique " + QString(48, QLatin1Char('a')) + " maintenant", std::nullopt, "Sujet : Explique maintenant"},
        {"Déploie la version 2 stp", std::nullopt, "Déploiement : Version 2"},
        {"Ajoute", std::nullopt, "Sujet : Ajoute"},
        // ICU takes the combining accent of a decomposed "é" into \w, so the whole word matches.
        {"Teste\u0301 le parseur", std::nullopt, "Vérification : Parseur"},
        {"Corrige ßeta", std::nullopt, "Correction : SSeta"},
        {"Titre : " + QStringLiteral("mot ").repeated(20), std::nullopt,
         QStringLiteral("mot ").repeated(14) + QStringLiteral("mot")},
        {"Titre : " + longWord + " fin", std::nullopt, longWord.left(62)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatTitle::suggest(c.prompt, c.attachment), c.expected) << qPrintable(c.prompt);
}

TEST(ChatTitle, NeverExceedsTheLimitNorSplitsACharacter)
{
    // Three emoji held together by two zero-width joiners: 8 UTF-16 units but 1 grapheme. The sums
    // below rely on that count, hence the ASSERT.
    const QString family = QStringLiteral("👨‍👩‍👧");
    ASSERT_EQ(characterCount(family), 1);

    // 31 emoji and 30 spaces make 61 characters; another space and emoji would reach 63.
    const QString spaced = ChatTitle::suggest(QStringLiteral("Titre : ") + (family + QLatin1Char(' ')).repeated(40), {});
    EXPECT_EQ(spaced, (family + QLatin1Char(' ')).repeated(30) + family);

    const QString solid = ChatTitle::suggest(QStringLiteral("Titre : ") + family.repeated(70), {});
    EXPECT_EQ(solid, family.repeated(62));

    for (const QString& prompt : {QStringLiteral("Corrige ") + family.repeated(100),
                                  QStringLiteral("Ajoute ") + QStringLiteral("é ").repeated(80)})
        EXPECT_LE(characterCount(ChatTitle::suggest(prompt, {})), 62) << qPrintable(prompt);
}

TEST(ChatTitle, LooksForIntentsAndErrorsInTheFirstThousandCharactersOnly)
{
    // "corrige" starts at offset 1050 and is not taken as an intent. The title is "Sujet : " (8)
    // plus seven words with their spaces (48), 56 in all; an eighth word would make 63.
    const QString filler = QStringLiteral("blabla ").repeated(150); // 1050 characters
    EXPECT_EQ(ChatTitle::suggest(filler + QStringLiteral("corrige le bug"), {}),
              QStringLiteral("Sujet : Blabla") + QStringLiteral(" blabla").repeated(6));
    // The model question is recognised at the same offset, so that check must not be confined to
    // the stretch used for intents.
    EXPECT_EQ(ChatTitle::suggest(filler + QStringLiteral("quel modèle"), {}), QStringLiteral("Identification du modèle"));
}
