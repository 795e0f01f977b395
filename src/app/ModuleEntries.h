#pragma once

// What the program finds in each of its modules (lib/zudev, opened through OnDemandLibrary). The
// interfaces are wholly inline: a module needs nothing from the executable, which exports nothing.

#include <QByteArray>
#include <QString>

class AudioInput;
class QImage;

// zudev_heif: the image of the HEIF family in `bytes`, its longer side brought down to at most
// `maxPixelSize`; a null image for bytes it cannot decode or whose decode passes the allocation
// limit.
using DecodeHeif = void(const QByteArray& bytes, int maxPixelSize, QImage* image);
inline constexpr const char* decodeHeifSymbol = "zudevDecodeHeif";

// zudev_speech: one decoder over one model, used from one thread; one utterance at a time.
class SpeechDecoder {
public:
    virtual ~SpeechDecoder() = default;
    virtual bool startUtterance() = 0;
    // 16 kHz mono 16-bit samples; false when decoding failed.
    virtual bool process(const QByteArray& samples) = 0;
    virtual void endUtterance() = 0;
    // The best transcription so far.
    virtual QString hypothesis() const = 0;
};
// Null when the model does not load. The files are checked to be readable before.
using MakeSpeechDecoder = SpeechDecoder*(const QString& acousticModel, const QString& languageModel,
                                         const QString& dictionary);
inline constexpr const char* makeSpeechDecoderSymbol = "zudevMakeSpeechDecoder";

// zudev_audio: the system's default audio input through Qt Multimedia.
using MakeAudioInput = AudioInput*();
inline constexpr const char* makeAudioInputSymbol = "zudevMakeAudioInput";
