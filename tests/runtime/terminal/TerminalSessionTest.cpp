#include "runtime/terminal/TerminalSession.h"

#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QFile>
#include <gtest/gtest.h>
#include <vterm_keycodes.h>

namespace {

QString screenText(const TerminalSession& session)
{
    return session.withScreen([](const TerminalEmulator& e) {
        QStringList lines;
        for (int row = 0; row < e.rows(); ++row) lines << e.screenLine(row).text();
        return lines.join('\n');
    });
}

// Counts far past the screen, a repeat before anything was drawn, then a window-size request.
const QString hugeCounts = QStringLiteral("\\033[999999999@\\033[999999999P\\033[999999999L\\033[999999999M"
                                          "\\033[999999999X\\033[1;999999999r\\033[999999999S\\033[999999999T"
                                          "\\033[999999999b\\033[18t");

} // namespace

TEST(TerminalSession, AProgramReadsWhatIsTypedAfterHostileOutputAndTheScreenStaysFreeWhileItFloods)
{
    // 17 parameters, then the counts; the flood starts after a line is read back, as it wipes the screen.
    TerminalSession session(24, 80);
    session.start({"/bin/sh",
                   {"-c", "printf '\\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m" + hugeCounts
                              + "'; echo ready; read line; echo \"got $line\"; read start; "
                                "while :; do printf '" + hugeCounts + "x'; done"},
                   Sandbox::temp(),
                   std::nullopt},
                  1);
    ASSERT_TRUE(waitUntil([&] { return screenText(session).contains("ready"); }, 20000)) << qPrintable(screenText(session));
    session.sendCharacter(U'g', 0);
    session.sendCharacter(U'o', 0);
    session.sendKey(VTERM_KEY_ENTER, 0);
    ASSERT_TRUE(waitUntil([&] { return screenText(session).contains("got go"); }, 20000)) << qPrintable(screenText(session));
    session.sendKey(VTERM_KEY_ENTER, 0);
    ASSERT_TRUE(waitUntil([&] { return screenText(session).contains('x'); }, 20000));
    // The program floods for ever: the main thread still reads, resizes and types between slices.
    for (int i = 0; i < 20; ++i) {
        session.resize(i % 2 ? 30 : 24, i % 2 ? 100 : 80);
        session.sendKey(VTERM_KEY_ENTER, 0);
        EXPECT_EQ(session.withScreen([](const TerminalEmulator& e) { return e.rows(); }), i % 2 ? 30 : 24);
        QTest::qWait(10);
    }
    EXPECT_TRUE(session.isRunning());
    session.terminate();
}

TEST(TerminalSession, APasteGoesBetweenItsMarkersAndWhatIsTypedAfterIt)
{
    QString text;
    while (text.size() < 200'000) text += u"ligne collée 😀\n"_qs;
    const QByteArray expected = "\033[200~" + text.toUtf8() + "\033[201~z";
    const QString file = Sandbox::temp() + "/pasted";
    TerminalSession session(24, 80);
    bool exited = false;
    QObject::connect(&session, &TerminalSession::exited, [&] { exited = true; });
    session.start({"/bin/sh",
                   {"-c", "stty raw -echo; printf '\\033[?2004hready'; head -c " + QString::number(expected.size()) + " > "
                              + file},
                   Sandbox::temp(),
                   std::nullopt},
                  1);
    ASSERT_TRUE(waitUntil([&] { return screenText(session).contains("ready"); }, 20000));
    session.paste(text);
    session.sendCharacter(U'z', 0);
    ASSERT_TRUE(waitUntil([&] { return exited; }, 20000));
    EXPECT_TRUE(Sandbox::readFile(file) == expected);
}
