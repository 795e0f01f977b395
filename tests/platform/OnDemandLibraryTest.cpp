/*
 * Opens real modules through OnDemandLibrary and checks both outcomes: a function pointer with an
 * empty error text, or a null pointer with an error naming what was not found. The modules must
 * have been built for the tests to pass.
 */
#include "app/ModuleEntries.h"
#include "platform/OnDemandLibrary.h"

#include <gtest/gtest.h>

// The build puts each module beside the test executable as beside the program, under the names
// and with the entry points the program asks for.
TEST(OnDemandLibrary, EachModuleOpensWithItsEntryPoint)
{
    const struct {
        const char* module;
        const char* symbol;
    } cases[] = {{"zudev_heif", decodeHeifSymbol},
                 {"zudev_speech", makeSpeechDecoderSymbol},
                 {"zudev_audio", makeAudioInputSymbol}};
    for (const auto& c : cases) {
        OnDemandLibrary library{QString::fromLatin1(c.module)};
        // The pointer is compared and never called, so void() can stand for the real signature.
        EXPECT_NE(library.function<void()>(c.symbol), nullptr) << c.module << ": " << qPrintable(library.errorText());
        EXPECT_TRUE(library.errorText().isEmpty()) << c.module;
    }
}

TEST(OnDemandLibrary, AMissingModuleOrSymbolIsNamedInTheError)
{
    OnDemandLibrary missing(QStringLiteral("zudev_missing"));
    EXPECT_EQ(missing.function<void()>("zudevAnything"), nullptr);
    EXPECT_TRUE(missing.errorText().startsWith(QStringLiteral("Le module « zudev_missing » de Zudev ne se charge pas : ")))
        << qPrintable(missing.errorText());

    OnDemandLibrary heif(QStringLiteral("zudev_heif"));
    // The module itself exists here, so the failure comes from the symbol lookup.
    EXPECT_EQ(heif.function<void()>("zudevNoSuchEntry"), nullptr);
    EXPECT_TRUE(heif.errorText().contains(QStringLiteral("zudevNoSuchEntry"))) << qPrintable(heif.errorText());
}
