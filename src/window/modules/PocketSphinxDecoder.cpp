// The CMU PocketSphinx decoder, a module of its own (SpeechRecognizer.cpp opens it): it brings
// BLAS, LAPACK and the Fortran runtime.
#include "app/ModuleEntries.h"

#include <pocketsphinx.h>

namespace {
// Owns the decoder. Samples belong to an utterance, so startUtterance() comes before process(),
// and endUtterance() closes it.
class PocketSphinxDecoder final : public SpeechDecoder {
public:
    explicit PocketSphinxDecoder(ps_decoder_t* decoder) : m_decoder(decoder) {}
    ~PocketSphinxDecoder() override { ps_free(m_decoder); }

    bool startUtterance() override { return ps_start_utt(m_decoder) >= 0; }

    bool process(const QByteArray& samples) override
    {
        // The bytes are taken as 16-bit samples: 2048 bytes make 1024, and an odd last byte is
        // dropped by the division. The two FALSE flags run the search during the call and say that
        // more of the utterance may follow.
        const auto* data = reinterpret_cast<const int16*>(samples.constData());
        return ps_process_raw(m_decoder, data, size_t(samples.size()) / sizeof(int16), FALSE, FALSE) >= 0;
    }

    void endUtterance() override { ps_end_utt(m_decoder); }

    QString hypothesis() const override
    {
        int32 score = 0;
        // Null while there is no hypothesis, which becomes an empty string; the score is not used.
        const char* text = ps_get_hyp(m_decoder, &score);
        return text ? QString::fromUtf8(text) : QString();
    }

private:
    ps_decoder_t* m_decoder;
};
} // namespace

extern "C" Q_DECL_EXPORT SpeechDecoder* zudevMakeSpeechDecoder(const QString& acousticModel,
                                                              const QString& languageModel, const QString& dictionary)
{
    const QByteArray hmm = acousticModel.toLocal8Bit();
    const QByteArray lm = languageModel.toLocal8Bit();
    const QByteArray dict = dictionary.toLocal8Bit();
    // The pointers come from named byte arrays that outlive this call, and the closing nullptr
    // ends the argument list.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    // The decoder holds its own reference to the configuration.
    cmd_ln_free_r(config);
    // The caller owns the result and gets null when the configuration or the decoder fails.
    return decoder ? new PocketSphinxDecoder(decoder) : nullptr;
}
