/*
 * Follows the dictation service from the permission questions through recording and finishing back
 * to idle. The first tests replace the platform with fakes and play the microphone and the
 * recogniser by calling the callbacks the service handed over, while a manual clock moves the
 * time. The later ones run the PocketSphinx recogniser on samples from files, a damaged model, and
 * the system's own audio input. Across them the rule is that a dictation ends idle, keeps the text
 * it has, and ignores whatever arrives afterwards.
 */
#include "window/composer/ComposerDictationService.h"

#include "runtime/Utilities.h"
#include "support/FakeDictation.h"
#include "support/FileAudioInput.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

namespace {
using State = ComposerDictationService::State;

const QString goForward = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

// The member order matters: the service is built from the fakes and destroyed before them and the
// clock. Tests reset the fakes by assigning to the object behind the pointer, so the service's
// platform goes on sharing the same one.
struct DictationFixture : testing::Test {
    ManualClock clock;
    std::shared_ptr<DictationFakes> fakes = std::make_shared<DictationFakes>();
    ComposerDictationService service{fakeDictationPlatform(fakes)};

    // Plays the recogniser. The handler is the one the service passed over, so start() has to come
    // first; the flag says whether the result is final.
    void partial(const QString& text) { fakes->handler(SpeechResult{text, false}, std::nullopt); }
    void finish(const QString& text) { fakes->handler(SpeechResult{text, true}, std::nullopt); }
};

TEST_F(DictationFixture, PartialsReplaceTheTranscriptAndAFinalOneEndsIt)
{
    service.start();
    ASSERT_EQ(service.state(), State::recording);
    // Plays a buffer coming from the microphone, which has to reach the recogniser unchanged.
    fakes->inputBuffer("abcd");
    EXPECT_EQ(fakes->appended, QList<QByteArray>{"abcd"});
    partial(QStringLiteral("go"));
    partial(QStringLiteral("go forward"));
    // Each partial result is the whole text so far, so it replaces the previous one instead of
    // being added to it.
    EXPECT_EQ(service.transcript(), QStringLiteral("go forward"));
    // A second start while recording does nothing.
    service.start();
    // A second input would mean that the repeated start had opened the microphone again.
    EXPECT_EQ(fakes->inputs, 1);
    finish(QStringLiteral("go forward ten meters"));
    EXPECT_EQ(service.state(), State::idle);
    EXPECT_EQ(service.transcript(), QStringLiteral("go forward ten meters"));
    EXPECT_EQ(service.errorMessage(), std::nullopt);
    EXPECT_FALSE(fakes->inputRunning);
    // A final result closes the input, but the recognition ended by itself and needs no
    // cancelling.
    EXPECT_FALSE(fakes->cancelled);
}

TEST_F(DictationFixture, StopWaitsFiveSecondsForTheFinalTranscript)
{
    // Both endings run on the same service, which also shows that it can start again after each.
    for (const bool finalArrives : {true, false}) {
        service.start();
        partial(QStringLiteral("hello"));
        service.stop();
        EXPECT_EQ(service.state(), State::finishing);
        // Stopping closes the microphone and tells the recogniser that no more sound follows,
        // without cancelling it, so that it can still deliver its last result.
        EXPECT_TRUE(fakes->ended);
        EXPECT_FALSE(fakes->inputRunning);
        // Neither a second stop nor a start changes anything while finishing.
        service.stop();
        service.start();
        EXPECT_EQ(service.state(), State::finishing);
        clock.advance(4.9);
        EXPECT_EQ(service.state(), State::finishing);
        if (finalArrives) {
            finish(QStringLiteral("hello world"));
            EXPECT_EQ(service.transcript(), QStringLiteral("hello world"));
            EXPECT_FALSE(fakes->cancelled);
        } else {
            // 4.9 + 0.2 makes 5.1 seconds, just past the limit. The last partial text then stands
            // as the result, and running out of time is not an error.
            clock.advance(0.2);
            EXPECT_EQ(service.transcript(), QStringLiteral("hello"));
            EXPECT_TRUE(fakes->cancelled);
        }
        EXPECT_EQ(service.state(), State::idle);
        EXPECT_EQ(service.errorMessage(), std::nullopt);
        *fakes = DictationFakes();
    }
}

TEST_F(DictationFixture, EveryFailureEndsIdleWithItsMessage)
{
    const struct {
        const char* name;
        // Changes freshly made fakes, so a row need only name what differs from a working
        // platform.
        std::function<void(DictationFakes&)> arrange;
        const char* message;
    } cases[] = {
        {"speech restricted", [](DictationFakes& f) { f.speech = SpeechAuthorization::restricted; },
         "La reconnaissance vocale est limitée sur ce Mac."},
        {"speech denied", [](DictationFakes& f) { f.speech = SpeechAuthorization::denied; },
         "Autorisez la reconnaissance vocale pour Zudev dans Réglages Système."},
        {"microphone refused", [](DictationFakes& f) { f.microphone = false; },
         "Autorisez le microphone pour Zudev dans Réglages Système."},
        {"no recogniser", [](DictationFakes& f) { f.hasRecognizer = false; },
         "La reconnaissance vocale n’est pas disponible pour la langue actuelle."},
        {"recogniser unavailable", [](DictationFakes& f) { f.available = false; },
         "La reconnaissance vocale n’est pas disponible pour la langue actuelle."},
        {"recogniser's module missing",
         [](DictationFakes& f) {
             // Unavailable as in the row before, but with a reason of its own, which takes the
             // place of the general message.
             f.available = false;
             f.failure = QStringLiteral("Le module « zudev_speech » de Zudev ne se charge pas : absent");
         },
         "Le module « zudev_speech » de Zudev ne se charge pas : absent"},
        {"no input channel", [](DictationFakes& f) { f.format = {16000, 0}; },
         "Aucune entrée microphone utilisable n’est disponible."},
        {"no input rate", [](DictationFakes& f) { f.format = {0, 1}; }, "Aucune entrée microphone utilisable n’est disponible."},
        {"input does not start", [](DictationFakes& f) { f.startError = QStringLiteral("occupée"); },
         "Impossible de démarrer le microphone : occupée"},
    };
    // One service goes through all the rows, so each failure also has to leave it ready for
    // another start.
    for (const auto& c : cases) {
        *fakes = DictationFakes();
        c.arrange(*fakes);
        service.start();
        EXPECT_EQ(service.state(), State::idle) << c.name;
        EXPECT_EQ(service.errorMessage(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_FALSE(fakes->inputRunning) << c.name;
    }
    // The next dictation starts without the old message.
    *fakes = DictationFakes();
    service.start();
    EXPECT_EQ(service.errorMessage(), std::nullopt);
    EXPECT_EQ(service.state(), State::recording);
}

TEST_F(DictationFixture, ErrorsDuringADictationInterruptIt)
{
    for (const bool lostInput : {false, true}) {
        *fakes = DictationFakes();
        service.start();
        partial(QStringLiteral("kept"));
        // The two sources of trouble, the microphone and the recogniser, lead to the same ending
        // and differ only in the reason given.
        if (lostInput) fakes->inputFailure(QStringLiteral("périphérique retiré"));
        else fakes->handler(std::nullopt, QStringLiteral("réseau"));
        EXPECT_EQ(service.state(), State::idle);
        EXPECT_EQ(service.errorMessage(),
                  QStringLiteral("La dictée a été interrompue : ") + (lostInput ? QStringLiteral("périphérique retiré")
                                                                                : QStringLiteral("réseau")));
        // An interruption does not cost the user the text recognised so far.
        EXPECT_EQ(service.transcript(), QStringLiteral("kept"));
        EXPECT_TRUE(fakes->cancelled);
    }
}

TEST_F(DictationFixture, AnErrorAfterTheFinalResultIsIgnored)
{
    service.start();
    // Copied before the dictation ends, so the test can call it afterwards like a recogniser that
    // reports late, whatever the fakes hold by then.
    SpeechResultHandler handler = fakes->handler;
    finish(QStringLiteral("done"));
    handler(std::nullopt, QStringLiteral("late"));
    EXPECT_EQ(service.errorMessage(), std::nullopt);
    EXPECT_EQ(service.transcript(), QStringLiteral("done"));
}

TEST_F(DictationFixture, StopWhileAskingEndsQuietlyAndTheAnswersChangeNothing)
{
    // The fakes now keep the permission answers back, which holds the service in its asking state.
    fakes->holdAnswers = true;
    service.start();
    EXPECT_EQ(service.state(), State::requestingPermission);
    service.start();
    // A start while the question is open must not ask a second time.
    EXPECT_EQ(fakes->heldAnswers.size(), 1);
    service.stop();
    EXPECT_EQ(service.state(), State::idle);
    // Later questions would now be answered at once, so a service that heeded the outdated answer
    // could go on to open the microphone.
    fakes->holdAnswers = false;
    // Takes the held answer out of the list and delivers it after the stop.
    fakes->heldAnswers.takeFirst()();
    EXPECT_EQ(service.state(), State::idle);
    EXPECT_EQ(service.errorMessage(), std::nullopt);
    // The microphone was never opened, neither before the stop nor by the late answer.
    EXPECT_EQ(fakes->inputs, 0);
}

TEST_F(DictationFixture, AnOwnerThatLeavesAbandonsTheDictation)
{
    service.start();
    partial(QStringLiteral("partial"));
    SpeechResultHandler handler = fakes->handler;
    // Unlike stop(), this does not wait for a last result: the recognition is cancelled and the
    // state is idle at once.
    service.abandon();
    EXPECT_EQ(service.state(), State::idle);
    EXPECT_TRUE(fakes->cancelled);
    // Even a final result no longer changes the text, because its dictation is over.
    handler(SpeechResult{QStringLiteral("too late"), true}, std::nullopt);
    EXPECT_EQ(service.transcript(), QStringLiteral("partial"));
}

// The real decoder, fed recorded and synthesised speech through a file microphone.
TEST(DictationRecognizer, ThePocketSphinxRecogniserHearsForward)
{
    const QString wave = Sandbox::temp() + QStringLiteral("/sentence.wav");
    const QString raw = Sandbox::temp() + QStringLiteral("/sentence.raw");
    ASSERT_EQ(runShort(QStringLiteral("/usr/bin/espeak-ng"), {QStringLiteral("-w"), wave, QStringLiteral("go forward ten meters")},
                       std::nullopt, 60).status, 0);
    // Converts the speech to headerless 16-bit signed mono samples at 16000 Hz, the form in which
    // it is read below.
    ASSERT_EQ(runShort(QStringLiteral("/usr/bin/sox"), {wave, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                                        QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                                        QStringLiteral("-e"), QStringLiteral("signed-integer"), raw},
                       std::nullopt, 60).status, 0);
    for (const QString& path : {goForward, raw}) {
        const QByteArray samples = FileAudioInput::readSamples(path);
        ASSERT_FALSE(samples.isEmpty()) << qPrintable(path);
        // Only observes the input, which the service owns. It stays null until the service asks
        // for a microphone, hence the check in the wait below, and it is declared before the
        // service because the factory writes to it.
        FileAudioInput* input = nullptr;
        ComposerDictationService service(DictationPlatform{
            std::make_shared<GrantingDictationAuthorizer>(), &PocketSphinxRecognizer::forLocale,
            [&] {
                auto made = std::make_unique<FileAudioInput>(samples);
                // The address has to be noted before the return hands the ownership over.
                input = made.get();
                return made;
            },
            [] { return QLocale(QLocale::English, QLocale::UnitedStates); }});
        service.start();
        ASSERT_TRUE(waitUntil([&] { return service.state() == State::recording; }, 120000)) << qPrintable(path);
        // Stopping before the whole file has been played would cut the sentence short.
        ASSERT_TRUE(waitUntil([&] { return input && input->finished(); }, 60000));
        service.stop();
        ASSERT_TRUE(waitUntil([&] { return service.state() == State::idle; }, 60000));
        // The recorded voice is heard word for word; the synthetic one, which the US model hears
        // poorly, only has to come through as words.
        if (path == goForward) EXPECT_TRUE(service.transcript().contains(QStringLiteral("forward"))) << qPrintable(service.transcript());
        else EXPECT_FALSE(service.transcript().trimmed().isEmpty());
        EXPECT_EQ(service.errorMessage(), std::nullopt);
    }
}

TEST(DictationRecognizer, OnlyEnglishHasAModelAndABrokenModelIsNone)
{
    EXPECT_EQ(PocketSphinxRecognizer::forLocale(QLocale(QLocale::French, QLocale::France)), nullptr);
    // British English gets a recogniser too, so the choice goes by language and not by country.
    EXPECT_NE(PocketSphinxRecognizer::forLocale(QLocale(QLocale::English, QLocale::UnitedKingdom)), nullptr);

    const QString broken = Sandbox::temp() + QStringLiteral("/model");
    // Just one of the model's files exists, and its content is no model; the language model and
    // the dictionary are missing.
    Sandbox::writeFile(broken + QStringLiteral("/en-us/mdef"), "not a model");
    // Declared before the service, because the recogniser factory refers to it and the service
    // must not outlive it.
    PocketSphinxEngine engine({broken + QStringLiteral("/en-us"), broken + QStringLiteral("/en-us.lm.bin"),
                               broken + QStringLiteral("/dict")});
    ComposerDictationService service(DictationPlatform{
        std::make_shared<GrantingDictationAuthorizer>(),
        [&](const QLocale&) { return std::make_unique<PocketSphinxRecognizer>(engine); },
        [] { return std::make_unique<FileAudioInput>(QByteArray(2048, 0)); },
        [] { return QLocale(QLocale::English, QLocale::UnitedStates); }});
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.state() == State::idle; }, 60000));
    // Being idle does not tell a failure from a normal end, so the message is what proves it.
    EXPECT_EQ(service.errorMessage(), QStringLiteral("La reconnaissance vocale n’est pas disponible pour la langue actuelle."));
}

// Without a microphone, the system's own input reports that nothing usable is there.
TEST(DictationRecognizer, WithoutAnAudioInputTheInputMessageShows)
{
    // With a microphone the service would really record, and the expected message could not
    // appear.
    if (!QMediaDevices::audioInputs().isEmpty()) GTEST_SKIP() << "this machine has a microphone";
    DictationPlatform platform = DictationPlatform::defaults();
    // The rest of the platform stays real. English is forced because a language without a
    // recogniser would fail with its own message before the input was tried.
    platform.locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
    ComposerDictationService service(platform);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.state() == State::idle; }, 120000));
    EXPECT_EQ(service.errorMessage(), QStringLiteral("Aucune entrée microphone utilisable n’est disponible."));
}
} // namespace
