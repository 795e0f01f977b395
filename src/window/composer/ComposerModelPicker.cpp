/*
 * Holds the rules and the state behind the picker for a model and its reasoning effort. The
 * ComposerModelPicker and EffortScale functions turn values into titles, sizes and slider
 * positions. ModelPickerState combines the owner's inputs with what the open picker needs itself:
 * page, search, expanded family and previewed effort. It emits changed when these move. A choice
 * is not written into the inputs: it goes out through a handler and shows once the owner calls
 * setInputs again.
 */
#include "window/composer/ComposerModelPicker.h"

#include "app/ZudevLocalization.h"
#include "platform/TextSearch.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <cmath>

namespace {
// First letter upper case, the rest lower case, word by word.
QString capitalized(const QString& text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar& c : result) {
        // Only white space starts a new word, so "extra-high" becomes "Extra-high".
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// The control's few titles are measured again at every change of the composer: each is shaped
// once per application font.
double textWidth(const QString& text)
{
    static QFont measuredFont;
    static QHash<QString, double> widths;
    QFont font;
    font.setPixelSize(12);
    // A new application font makes every stored width wrong, so all are dropped; the limit of 64
    // keeps changing titles from growing the cache without end. The statics have no lock, so calls
    // must stay on one thread.
    if (font != measuredFont || widths.size() >= 64) {
        measuredFont = font;
        widths.clear();
    }
    if (const auto known = widths.constFind(text); known != widths.cend()) return *known;
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    widths.insert(text, width);
    return width;
}

// Gives the French source text: QT_TR_NOOP only marks it for extraction, and effortTitle is what
// passes it through ZudevLocalization.
const QString& defaultTitle()
{
    static const QString title = QStringLiteral(QT_TR_NOOP("Par défaut"));
    return title;
}
} // namespace

namespace ComposerModelPicker {

QString effortTitle(const std::optional<QString>& effort, const std::optional<QString>& preference)
{
    if (!effort) return ZudevLocalization::string(defaultTitle(), preference);
    static const QHash<QString, QString> titles = {
        {QStringLiteral("none"), QStringLiteral(QT_TR_NOOP("Sans raisonnement"))},
        {QStringLiteral("minimal"), QStringLiteral(QT_TR_NOOP("Minimal"))},
        {QStringLiteral("low"), QStringLiteral(QT_TR_NOOP("Faible"))},
        {QStringLiteral("medium"), QStringLiteral(QT_TR_NOOP("Moyen"))},
        {QStringLiteral("high"), QStringLiteral(QT_TR_NOOP("Élevé"))},
        {QStringLiteral("xhigh"), QStringLiteral(QT_TR_NOOP("Très élevé"))},
        {QStringLiteral("max"), QStringLiteral(QT_TR_NOOP("Maximal"))},
        {QStringLiteral("ultra"), QStringLiteral(QT_TR_NOOP("Ultra"))},
    };
    // The lookup ignores case, and an effort missing from the table still gets a title: "turbo" is
    // shown as "Turbo".
    const auto known = titles.find(effort->toLower());
    return ZudevLocalization::string(known != titles.end() ? *known : capitalized(*effort), preference);
}

QString readableModelName(const QString& id)
{
    const QStringList pieces = id.split(u'-', Qt::SkipEmptyParts);
    // At least three pieces are needed: "gpt-5-mini" becomes "GPT-5 Mini", while "gpt-5" has two
    // and is returned unchanged at the end.
    if (pieces.size() > 2 && pieces.first().toLower() == QLatin1String("gpt")) {
        QStringList rest;
        for (qsizetype i = 2; i < pieces.size(); ++i) {
            const QString& piece = pieces.at(i);
            rest.append(piece.left(1).toUpper() + piece.mid(1).toLower());
        }
        return QStringLiteral("GPT-") + pieces.at(1) + u' ' + rest.join(u' ');
    }
    const QString lowered = id.toLower();
    if (lowered == QLatin1String("opus") || lowered == QLatin1String("sonnet") || lowered == QLatin1String("haiku"))
        return capitalized(id);
    return id;
}

double controlWidth(const QString& modelTitle, const std::optional<QString>& effort, bool showsEffort)
{
    // Rounded up so that the titles are not cut by a fraction of a pixel: titles of 80.4 and 40.2
    // make 121, plus 51 gives 172. The effort's title counts only when it is shown.
    const double width = showsEffort
        ? std::ceil(textWidth(modelTitle) + textWidth(effortTitle(effort))) + 51
        : std::ceil(textWidth(modelTitle)) + 27;
    return std::clamp(width, 76.0, 290.0);
}

QList<ModelOption> visibleModels(const QList<ModelOption>& options, const QString& search)
{
    const QString trimmed = search.trimmed();
    // A search of nothing but spaces counts as none and keeps the whole list.
    if (trimmed.isEmpty()) return options;
    const LocalizedStandardSearch matcher(trimmed);
    QList<ModelOption> result;
    for (const ModelOption& option : options)
        if (matcher.matches(option.name) || matcher.matches(option.id)) result.append(option);
    return result;
}

int effortIndex(const QStringList& efforts, const std::optional<QString>& selected,
                const std::optional<QString>& defaultEffort)
{
    // The default is consulted only when nothing is selected. With low, medium and high on offer,
    // a selected "max" and a default "high", the result is 1 for "medium", not 2. An empty list
    // also gives 0, so callers must check the size before using the result as an index.
    const std::optional<QString> inForce = selected ? selected : defaultEffort;
    if (inForce) {
        for (qsizetype i = 0; i < efforts.size(); ++i)
            if (efforts.at(i).compare(*inForce, Qt::CaseInsensitive) == 0) return int(i);
    }
    const qsizetype medium = efforts.indexOf(QStringLiteral("medium"));
    return medium >= 0 ? int(medium) : 0;
}

double modelListHeight(const ListHeightInput& input)
{
    double height = 0;
    // Must agree with ModelPickerState::rows: one header per family present, and model rows only
    // for the expanded family, or for all of them during a search. Three families with five rows
    // open take 87 + 160 + 42 = 289, just under the cap of 290.
    if (input.grouped) {
        QList<OpenRouterFamily> families;
        int rows = 0;
        for (const ModelOption& option : input.visible) {
            const OpenRouterFamily family = OpenRouterFamilies::category(option.id);
            if (!families.contains(family)) families.append(family);
            if (input.searchActive || input.expandedFamily == family) ++rows;
        }
        height = 29.0 * families.size() + 32.0 * rows + 42;
    } else {
        // One less than the number of rows, because the 42 already includes the first: a default
        // row and one model without IDs take 42 + 32 = 74.
        const qsizetype n = input.visible.size() + (input.showsDefaultModelRow ? 1 : 0) - 1;
        height = 42 + double(std::max<qsizetype>(n, 0)) * (input.showsModelIDs ? 43 : 32);
        if (n == 0 && input.hasCatalogMessage) height += 40;
    }
    return std::min(height, 290.0);
}

} // namespace ComposerModelPicker

namespace EffortScale {

int index(double fraction, int count)
{
    // Also keeps the clamp below valid, since a count of 0 would give it an upper bound under its
    // lower one.
    if (count <= 1) return 0;
    // std::round takes halves away from zero.
    const long position = std::lround(fraction * (count - 1));
    return int(std::clamp<long>(position, 0, count - 1));
}

double fraction(double pointerX, double width, double thumbSize)
{
    // The thumb's centre travels only from half a thumb to the width less half a thumb. For a
    // width of 200 and a thumb of 20, a pointer at 100 gives 90 / 180 = 0.5.
    double f = pointerX - thumbSize / 2;
    // With less than one pixel of travel the division is skipped, which avoids dividing by zero;
    // the clamp still bounds the result.
    if (width - thumbSize >= 1) f /= width - thumbSize;
    return std::clamp(f, 0.0, 1.0);
}

double thumbCenter(double width, double thumbSize, double fraction)
{
    // Inverse of fraction: 0.5 on a width of 200 with a thumb of 20 gives 180 * 0.5 + 10 = 100.
    return std::max(width - thumbSize, 0.0) * fraction + thumbSize / 2;
}

const QList<Sparkle>& sparkles()
{
    static const QList<Sparkle> table = {
        {0.27, 0.39, 2.8}, {0.31, 0.66, 2.0}, {0.38, 0.29, 1.8}, {0.44, 0.74, 2.6},
        {0.54, 0.43, 1.6}, {0.63, 0.61, 2.4}, {0.72, 0.31, 1.8},
    };
    return table;
}

QList<Sparkle> visibleSparkles(double width, double thumbCenter)
{
    QList<Sparkle> result;
    for (const Sparkle& sparkle : sparkles())
        if (sparkle.fx * width < thumbCenter - 9) result.append(sparkle);
    return result;
}

std::optional<int> adjusted(int selectedIndex, int optionCount, int step)
{
    // Only the sign of step counts, so a step of 3 still moves by one. At either end the target
    // equals the selection and nothing is returned, which tells the caller that there is no
    // change.
    const int target = step > 0 ? std::min(selectedIndex + 1, optionCount - 1) : std::max(selectedIndex - 1, 0);
    if (step == 0 || target == selectedIndex) return std::nullopt;
    return target;
}

} // namespace EffortScale

QVariantList EffortScaleRules::sparkles(double width, double height, double thumbCenter) const
{
    QVariantList dots;
    // Positions are scaled to the given size, but the diameter is passed on as it is, so dots do
    // not grow with the control.
    for (const EffortScale::Sparkle& sparkle : EffortScale::visibleSparkles(width, thumbCenter))
        dots.append(QVariantMap{{QStringLiteral("x"), sparkle.fx * width},
                                {QStringLiteral("y"), sparkle.fy * height},
                                {QStringLiteral("diameter"), sparkle.diameter}});
    return dots;
}

// The picker's state

ModelPickerState::ModelPickerState(QObject* parent) : QObject(parent) {}

void ModelPickerState::setInputs(const ModelPickerInputs& inputs)
{
    if (m_inputs == inputs) return;
    const bool modelChanged = m_inputs.selectedModelID != inputs.selectedModelID;
    m_inputs = inputs;
    bool dropEffort = false;
    if (modelChanged) {
        // The preview is an index into the previous model's efforts and would point at another
        // effort in the new list.
        m_previewEffortIndex.reset();
        // The new model's default effort applies when it does not offer the chosen one.
        dropEffort = m_inputs.selectedEffort && !m_inputs.effortOptions.contains(*m_inputs.selectedEffort);
    }
    // Listeners hear of the new inputs before the handler runs, because the handler may lead
    // straight back into setInputs; dropEffort is settled beforehand for the same reason.
    Q_EMIT changed();
    if (dropEffort && m_handlers.setEffort) m_handlers.setEffort(std::nullopt);
}

void ModelPickerState::setPresented(bool presented)
{
    if (m_presented == presented) return;
    m_presented = presented;
    // The family is chosen only on opening, from the selected model or else the first option, so
    // later calls to toggleFamily hold while the picker stays open.
    if (presented && m_inputs.groupsModelsByFamily) {
        const QString id = m_inputs.selectedModelID.value_or(
            m_inputs.options.isEmpty() ? QString() : m_inputs.options.first().id);
        m_expandedFamily = OpenRouterFamilies::category(id);
    }
    // Closing without a commit discards the previewed effort.
    if (!presented) m_previewEffortIndex.reset();
    Q_EMIT changed();
}

void ModelPickerState::setModelSearch(const QString& search)
{
    if (m_modelSearch == search) return;
    m_modelSearch = search;
    Q_EMIT changed();
}

QList<ModelOption> ModelPickerState::visibleModels() const
{
    return ComposerModelPicker::visibleModels(m_inputs.options, m_modelSearch);
}

int ModelPickerState::effortIndex() const
{
    return ComposerModelPicker::effortIndex(m_inputs.effortOptions, m_inputs.selectedEffort, m_inputs.defaultEffort);
}

QString ModelPickerState::shownEffortTitle() const
{
    // The preview wins while it lasts. Its range is checked because previewEffort stores any index
    // and setInputs can shorten the list without a model change, which leaves the preview in
    // place.
    if (m_previewEffortIndex && *m_previewEffortIndex >= 0 && *m_previewEffortIndex < m_inputs.effortOptions.size())
        return ComposerModelPicker::effortTitle(m_inputs.effortOptions.at(*m_previewEffortIndex));
    return ComposerModelPicker::effortTitle(m_inputs.selectedEffort ? m_inputs.selectedEffort : m_inputs.defaultEffort);
}

QString ModelPickerState::singleEffortTitle() const
{
    if (m_inputs.effortOptions.isEmpty()) return defaultTitle();
    return ComposerModelPicker::effortTitle(m_inputs.effortOptions.first());
}

double ModelPickerState::modelListHeight() const
{
    // The braces fill ListHeightInput by position, and several neighbours are flags, so a swapped
    // pair would still compile.
    return ComposerModelPicker::modelListHeight({m_inputs.groupsModelsByFamily, visibleModels(), m_expandedFamily,
                                                 searchActive(), m_inputs.showsDefaultModelRow,
                                                 m_inputs.showsModelIDs, m_inputs.catalogMessage.has_value()});
}

double ModelPickerState::pageWidth() const
{
    if (!m_showsModels) return 255;
    return m_inputs.showsModelIDs ? 350 : 280;
}

QVariantList ModelPickerState::rows() const
{
    // Each row starts with the full set of keys, so a view can read any of them whatever the row's
    // kind.
    const auto row = [](const QString& kind, const QString& title) {
        return QVariantMap{{QStringLiteral("kind"), kind},      {QStringLiteral("title"), title},
                           {QStringLiteral("modelID"), QVariant()}, {QStringLiteral("subtitle"), QString()},
                           {QStringLiteral("selected"), false}, {QStringLiteral("indented"), false},
                           {QStringLiteral("count"), 0},        {QStringLiteral("expanded"), false}};
    };
    const auto modelRow = [&](const ModelOption& option, bool withID, bool indented) {
        QVariantMap map = row(QStringLiteral("model"), option.name);
        map[QStringLiteral("modelID")] = option.id;
        if (withID) map[QStringLiteral("subtitle")] = option.id;
        // An absent selection equals no ID, so no model row is marked while the default row is.
        map[QStringLiteral("selected")] = m_inputs.selectedModelID == option.id;
        map[QStringLiteral("indented")] = indented;
        return map;
    };

    QVariantList rows;
    if (m_inputs.showsDefaultModelRow) {
        QVariantMap defaultRow = row(QStringLiteral("default"), defaultTitle());
        defaultRow[QStringLiteral("subtitle")] = m_inputs.defaultModelSubtitle;
        defaultRow[QStringLiteral("selected")] = !m_inputs.selectedModelID.has_value();
        rows.append(defaultRow);
    }
    const QList<ModelOption> visible = visibleModels();
    if (m_inputs.groupsModelsByFamily) {
        // Families follow the order of OpenRouterFamilies::all, while models inside one keep the
        // order of the options. A family without visible models gets no header, and during a
        // search the count covers matches only.
        for (const OpenRouterFamily family : OpenRouterFamilies::all()) {
            QList<ModelOption> members;
            for (const ModelOption& option : visible)
                if (OpenRouterFamilies::category(option.id) == family) members.append(option);
            if (members.isEmpty()) continue;
            QVariantMap header = row(QStringLiteral("family"), OpenRouterFamilies::rawText(family));
            header[QStringLiteral("count")] = int(members.size());
            header[QStringLiteral("expanded")] = m_expandedFamily == family;
            rows.append(header);
            if (m_expandedFamily == family || searchActive())
                for (const ModelOption& option : members) rows.append(modelRow(option, false, true));
        }
    } else {
        for (const ModelOption& option : visible) rows.append(modelRow(option, m_inputs.showsModelIDs, false));
    }
    if (visible.isEmpty() && searchActive())
        rows.append(row(QStringLiteral("noMatch"), QStringLiteral("Aucun modèle correspondant")));
    // Tests the options and not the visible rows, so a search without matches does not bring up
    // the catalogue message; with no options at all, both rows can appear.
    if (m_inputs.catalogMessage && m_inputs.options.isEmpty())
        rows.append(row(QStringLiteral("message"), *m_inputs.catalogMessage));
    return rows;
}

QString ModelPickerState::accessibilityLabel() const
{
    // Uses the shown effort, so the label follows the preview while the slider moves.
    return ZudevLocalization::format(QStringLiteral("Effort %@, modèle %@, choisir le modèle et l’effort"),
                                     {shownEffortTitle(), m_inputs.modelTitle});
}

void ModelPickerState::open()
{
    // The page is set before setPresented emits, so listeners never see the picker open on the old
    // page. The last signal is needed when the picker is already open, as setPresented then
    // returns early.
    m_showsModels = !m_inputs.showsEffort;
    setPresented(true);
    Q_EMIT changed();
}

void ModelPickerState::showModelPage()
{
    if (m_showsModels) return;
    m_showsModels = true;
    Q_EMIT changed();
}

void ModelPickerState::pickModel(const QVariant& modelID)
{
    // A null or invalid value, such as the default row carries, means no explicit model.
    const std::optional<QString> id =
        modelID.isNull() || !modelID.isValid() ? std::nullopt : std::optional<QString>(modelID.toString());
    // Closes before the handler runs, so whatever the handler triggers finds the picker closed and
    // the preview gone.
    setPresented(false);
    if (m_handlers.setModel) m_handlers.setModel(id);
}

void ModelPickerState::toggleFamily(const QString& family)
{
    // Takes the raw text that rows puts in a family header's title; unknown text changes nothing.
    // Opening one family closes the other, since only one is remembered.
    const std::optional<OpenRouterFamily> toggled = OpenRouterFamilies::fromRawText(family);
    if (!toggled) return;
    m_expandedFamily = m_expandedFamily == toggled ? std::nullopt : toggled;
    Q_EMIT changed();
}

void ModelPickerState::resetEffort()
{
    m_previewEffortIndex.reset();
    Q_EMIT changed();
    // Reported even when no effort was chosen, unlike commitEffort, which stays silent about an
    // unchanged choice.
    if (m_handlers.setEffort) m_handlers.setEffort(std::nullopt);
}

void ModelPickerState::previewEffort(int index)
{
    if (m_previewEffortIndex == index) return;
    // Changes only what is shown; no handler runs until commitEffort.
    m_previewEffortIndex = index;
    Q_EMIT changed();
}

void ModelPickerState::commitEffort(int index)
{
    // The preview ends even when the index turns out to be out of range or the effort is already
    // chosen.
    m_previewEffortIndex.reset();
    Q_EMIT changed();
    if (index < 0 || index >= m_inputs.effortOptions.size()) return;
    const QString& value = m_inputs.effortOptions.at(index);
    // Compared with the explicit choice only: committing the effort that is merely the default
    // still calls the handler and makes it a choice.
    if (m_inputs.selectedEffort && m_inputs.selectedEffort->compare(value, Qt::CaseInsensitive) == 0) return;
    if (m_handlers.setEffort) m_handlers.setEffort(value);
}

void ModelPickerState::refresh()
{
    if (m_handlers.refresh) m_handlers.refresh();
}

void ModelPickerState::customModel()
{
    setPresented(false);
    if (m_handlers.customModel) m_handlers.customModel();
}
