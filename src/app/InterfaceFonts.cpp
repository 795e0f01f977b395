#include "app/InterfaceFonts.h"

#include <QHash>
#include <QString>
#include <fontconfig/fontconfig.h>
#include <mutex>

namespace InterfaceFonts {
namespace {
constexpr const char* generics[] = {"sans-serif", "serif", "monospace"};

struct Face {
    QString family;
    bool cjk = false; // holds U+4E00, the first unified ideograph
};

// The faces the configuration offers for `generic`, best first, with `language` besides the
// system's languages (which it always adds).
QList<Face> sortedFaces(const QByteArray& generic, const char* language)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic.constData()));
    if (language) {
        FcLangSet* languages = FcLangSetCreate();
        FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(language));
        FcPatternAddLangSet(pattern, FC_LANG, languages);
        FcLangSetDestroy(languages);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    QList<Face> faces;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* name = nullptr;
        FcCharSet* characters = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch ||
            FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch ||
            !FcCharSetHasChar(characters, 'a'))
            continue;
        faces.append({QString::fromUtf8(reinterpret_cast<const char*>(name)), bool(FcCharSetHasChar(characters, 0x4E00))});
    }
    if (fonts) FcFontSetDestroy(fonts);
    return faces;
}

QString firstFamily(const QList<Face>& faces, bool cjk)
{
    for (const Face& face : faces)
        if (face.cjk == cjk) return face.family;
    return {};
}

// Read once, from the configuration as it stands before the rules below change it.
const QHash<QByteArray, QStringList>& order()
{
    static const QHash<QByteArray, QStringList> families = [] {
        QHash<QByteArray, QStringList> found;
        for (const char* generic : generics) {
            const QList<Face> system = sortedFaces(generic, nullptr);
            const QString latin = firstFamily(sortedFaces(generic, "en"), false);
            // A CJK locale's own CJK face comes first for it; any other locale gets the
            // Simplified Chinese one.
            const QString cjk = !system.isEmpty() && system.first().cjk ? system.first().family
                                                                        : firstFamily(sortedFaces(generic, "zh-cn"), true);
            QStringList list;
            for (const QString& family : {latin, cjk})
                if (!family.isEmpty() && !list.contains(family)) list.append(family);
            found.insert(generic, list);
        }
        return found;
    }();
    return families;
}

QByteArray escaped(const QString& text) { return text.toHtmlEscaped().toUtf8(); }
} // namespace

QStringList orderedFamilies(const QByteArray& generic) { return order().value(generic); }

void orderGenericFamilies()
{
    static std::once_flag ordered;
    std::call_once(ordered, [] {
        // The rules run after the system's, which prepend a CJK face for a CJK locale: these put
        // the faces found above before it, whatever the locale.
        QByteArray rules = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
        for (const char* generic : generics) {
            const QStringList families = order().value(generic);
            if (families.isEmpty()) continue;
            rules += "<match target=\"pattern\"><test name=\"family\"><string>" + QByteArray(generic) +
                     "</string></test><edit name=\"family\" mode=\"prepend_first\" binding=\"strong\">";
            for (const QString& family : families) rules += "<string>" + escaped(family) + "</string>";
            rules += "</edit></match>\n";
        }
        rules += "</fontconfig>\n";
        FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rules.constData()),
                                       FcFalse);
    });
}
} // namespace InterfaceFonts
