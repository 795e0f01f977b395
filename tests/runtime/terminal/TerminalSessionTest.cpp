#include "runtime/terminal/TerminalSession.h"

#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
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

TEST(TerminalSession, APasteGoesBetweenItsMarkersWithoutTheControlsATerminalKeepsOutAndWhatIsTypedAfterIt)
{
    // Long enough to be written in many slices. Of the controls only TAB, LF and CR pass: an ESC
    // would end the bracketed paste early and what follows it would run as typed.
    QString plain;
    while (plain.size() < 200'000) plain += u"ligne collée 😀\n"_qs;
    QString withControls;
    QString withoutControls;
    while (withControls.size() < 200'000) {
        withControls += u"\tcollée\r\n\x1b[201~touch x\x03\x04\x7f\u009b😀\u0085\x1b"_qs;
        withoutControls += u"\tcollée\r\n[201~touch x😀"_qs;
    }
    struct Case {
        const char* name;
        QString text;
        bool bracketed;
        QString arrives;
    };
    const Case cases[] = {
        {"plain lines, bracketed", plain, true, plain},
        {"controls, bracketed", withControls, true, withoutControls},
        {"controls, not bracketed", withControls, false, withoutControls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray expected = (c.bracketed ? "\033[200~" : "") + c.arrives.toUtf8() + (c.bracketed ? "\033[201~" : "") + "z";
        const QString file = Sandbox::temp() + "/pasted";
        QFile::remove(file);
        TerminalSession session(24, 80);
        bool exited = false;
        QObject::connect(&session, &TerminalSession::exited, [&] { exited = true; });
        session.start({"/bin/sh",
                       {"-c", QStringLiteral("stty raw -echo; printf '%1ready'; head -c %2 > %3")
                                  .arg(QLatin1String(c.bracketed ? "\\033[?2004h" : ""))
                                  .arg(expected.size())
                                  .arg(file)},
                       Sandbox::temp(),
                       std::nullopt},
                      1);
        ASSERT_TRUE(waitUntil([&] { return screenText(session).contains("ready"); }, 20000));
        session.paste(c.text);
        session.sendCharacter(U'z', 0);
        ASSERT_TRUE(waitUntil([&] { return exited; }, 20000));
        EXPECT_TRUE(Sandbox::readFile(file) == expected);
    }
}

TEST(TerminalSession, AShellInBracketedPasteRunsNoPartOfAPasteBeforeEnter)
{
    // The first paste ends the bracketed paste itself and types a command; the second is plain
    // lines with a tab, which the shell runs once they are entered.
    const QString folder = Sandbox::temp() + "/shell";
    const QString rc = Sandbox::temp() + "/bashrc";
    Sandbox::writeFile(rc, "bind 'set enable-bracketed-paste on'\nPS1='pret$ '\n");
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", "xterm-256color");
    TerminalSession session(24, 80);
    session.start({"/bin/bash", {"--noprofile", "--rcfile", rc, "-i"}, folder, environment}, 1);
    ASSERT_TRUE(waitUntil([&] { return screenText(session).contains("pret$"); }, 20000)) << qPrintable(screenText(session));
    session.paste("\033[201~touch marque\n");
    session.paste("echo un >> sortie\necho\tdeux >> sortie\n");
    session.sendKey(VTERM_KEY_ENTER, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile output(folder + "/sortie");
            return output.open(QIODevice::ReadOnly) && output.readAll() == "un\ndeux\n";
        },
        20000))
        << qPrintable(screenText(session));
    EXPECT_FALSE(QFile::exists(folder + "/marque")) << qPrintable(screenText(session));
    session.terminate();
}
