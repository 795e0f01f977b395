/*
 * Pins the French text that a ZudevError carries, which a handler for std::exception also gets
 * from what(), and the rule that turns a large paste into an attachment. The expected strings are
 * whole literals, so rewording one of these messages means changing it here too. Paste cases pair
 * a size with a selection because both decide the outcome, and the byte counter is held to Qt's
 * own UTF-8 encoder.
 */
#include "runtime/Utilities.h"
#include "model/ZudevError.h"

#include <gtest/gtest.h>

TEST(ZudevError, DescribesEachCaseWithItsFrenchText)
{
    EXPECT_EQ(ZudevError::missingExecutable("ravev").errorDescription(), QStringLiteral("Exécutable introuvable : ravev"));
    // The folders looked in, in their order, say where to install it.
    const ZudevError missing = ZudevError::missingExecutable("ravev", {"/home/moi/.local/bin", "/usr/bin"});
    EXPECT_EQ(missing.errorDescription(),
              QStringLiteral("Exécutable introuvable : ravev (cherché dans /home/moi/.local/bin, /usr/bin)"));
    EXPECT_EQ(missing.payload(), QStringLiteral("ravev"));
    // The predicate recognises the error from its displayed text alone, here the longer form with
    // the folder list, so the wording of the message is part of its contract.
    EXPECT_TRUE(ZudevError::describesMissingExecutable(missing.errorDescription()));
    EXPECT_FALSE(ZudevError::describesMissingExecutable(QStringLiteral("Résumé Git indisponible pour ce tour")));
    EXPECT_EQ(ZudevError::processFailed("Impossible de préparer Claude sur ce serveur.").errorDescription(),
              QStringLiteral("Impossible de préparer Claude sur ce serveur."));
    EXPECT_EQ(ZudevError::protocolError("Réponse inattendue.").errorDescription(), QStringLiteral("Réponse inattendue."));
    EXPECT_EQ(ZudevError::invalidHost().errorDescription(), QStringLiteral("Alias SSH invalide."));
    EXPECT_STREQ(ZudevError::invalidHost().what(), "Alias SSH invalide.");
}

TEST(ZudevError, IsCaughtAsAStandardException)
{
    try {
        throw ZudevError::missingExecutable("claude");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Exécutable introuvable : claude");
    }
}

TEST(ShouldAttachPastedText, DecidesByUtf8BytesAndSelection)
{
    const QString text = QStringLiteral("abcdef");
    struct Case {
        const char* name;
        QString current;
        TextRange selection;
        QString pasted;
        bool attach;
    };
    // The limit is 5000 UTF-8 bytes inclusive: 1667 euro signs make 5001 bytes and are attached,
    // 1666 make 4998 and are not. An out-of-range selection refuses even 6000 bytes, as {4, 3}
    // does by ending at 7 in a text of 6. In the last case, start plus length does not fit in a
    // qint64.
    const Case cases[] = {
        {"5000 ascii bytes are inserted", text, {0, 0}, QString(5000, u'a'), false},
        {"5001 ascii bytes are attached", text, {0, 0}, QString(5001, u'a'), true},
        {"2000 three-byte characters are attached", text, {6, 0}, QString(2000, u'€'), true},
        {"1667 three-byte characters (5001 bytes) are attached", text, {0, 0}, QString(1667, u'€'), true},
        {"1666 three-byte characters (4998 bytes) are inserted", text, {0, 0}, QString(1666, u'€'), false},
        {"emoji count four bytes each", text, {0, 0}, QString::fromUtf8("😀").repeated(1251), true},
        {"not-found selection", text, {TextRange::notFound, 0}, QString(6000, u'a'), false},
        {"selection ending past the text", text, {4, 3}, QString(6000, u'a'), false},
        {"selection covering the whole text", text, {0, 6}, QString(6000, u'a'), true},
        {"empty text, caret at 0", QString(), {0, 0}, QString(6000, u'a'), true},
        {"huge length cannot overflow", text, {1, std::numeric_limits<qint64>::max()}, QString(6000, u'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldAttachPastedText(c.current, c.selection, c.pasted), c.attach) << c.name;
}

TEST(Utf8ByteCount, MatchesTheEncoder)
{
    // The mixed string is 4 UTF-16 units but 2 + 3 + 4 = 9 bytes, so a count taken from size()
    // would fail.
    for (const QString& s : {QString(), QStringLiteral("abc"), QStringLiteral("é€😀")})
        EXPECT_EQ(utf8ByteCount(s), s.toUtf8().size()) << qPrintable(s);
}
