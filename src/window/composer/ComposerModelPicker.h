#pragma once

#include "model/AccountModels.h"
#include "runtime/openrouter/OpenRouterSupport.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// The rules of the model and effort picker shared by its hosts (the composer, the new-chat
// sheet): display names, the control's width, search, the effort shown and the list's height.
namespace ComposerModelPicker {
// "Par défaut" without a value; known values by their French title, others capitalised; then
// translated for `preference` (none: the application's language).
QString effortTitle(const std::optional<QString>& effort, const std::optional<QString>& preference = std::nullopt);
// "gpt-5.1-ravev-max" → "GPT-5.1 Ravev Max", "opus" → "Opus"; other ids unchanged.
QString readableModelName(const QString& id);
// The control's width from the 12-pixel font's measure of its texts, within 76 to 290.
double controlWidth(const QString& modelTitle, const std::optional<QString>& effort, bool showsEffort);

// The options whose name, or else id, contains the trimmed search text (case and diacritics
// ignored); all of them for an empty search.
QList<ModelOption> visibleModels(const QList<ModelOption>& options, const QString& search);
// The index on the scale of the effort in force (the chosen one, else the default): its match
// ignoring case, else "medium", else 0.
int effortIndex(const QStringList& efforts, const std::optional<QString>& selected,
                const std::optional<QString>& defaultEffort);

struct ListHeightInput {
    bool grouped = false;
    // Grouped: the visible models' ids, the expanded family, whether a search is active.
    QList<ModelOption> visible;
    std::optional<OpenRouterFamily> expandedFamily;
    bool searchActive = false;
    // Not grouped.
    bool showsDefaultModelRow = false;
    bool showsModelIDs = false;
    bool hasCatalogMessage = false;
};
// The model list's height from counts alone, at most 290.
double modelListHeight(const ListHeightInput& input);
} // namespace ComposerModelPicker

// The effort scale: positions 0 … count − 1 on a track.
namespace EffortScale {
// fraction × (count − 1), halves rounded away from zero, within 0 … count − 1.
int index(double fraction, int count);
// The pointer's x in the control of width `width` as a fraction of the usable track.
double fraction(double pointerX, double width, double thumbSize);
// The thumb's centre for the shown fraction.
double thumbCenter(double width, double thumbSize, double fraction);

struct Sparkle {
    double fx;
    double fy;
    double diameter;
};
// The decorative dots, in table order.
const QList<Sparkle>& sparkles();
// How many of the first sparkles are drawn: those more than 9 points left of the thumb centre.
QList<Sparkle> visibleSparkles(double width, double thumbCenter);
// The index an accessibility increment (+1) or decrement (−1) commits, or none when it stays.
std::optional<int> adjusted(int selectedIndex, int optionCount, int step);
} // namespace EffortScale

// The scale's rules for its QML view.
class EffortScaleRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE int index(double fraction, int count) const { return EffortScale::index(fraction, count); }
    Q_INVOKABLE double fraction(double pointerX, double width, double thumbSize) const
    {
        return EffortScale::fraction(pointerX, width, thumbSize);
    }
    Q_INVOKABLE double thumbCenter(double width, double thumbSize, double fraction) const
    {
        return EffortScale::thumbCenter(width, thumbSize, fraction);
    }
    // Each drawn dot: "x", "y" (its centre) and "diameter", for a band of that size.
    Q_INVOKABLE QVariantList sparkles(double width, double height, double thumbCenter) const;
    // The index an increment (+1) or decrement (−1) commits, or −1 when it stays.
    Q_INVOKABLE int adjusted(int selectedIndex, int optionCount, int step) const
    {
        return EffortScale::adjusted(selectedIndex, optionCount, step).value_or(-1);
    }
};

// What the host gives the picker.
struct ModelPickerInputs {
    QString modelTitle;
    QList<ModelOption> options;
    std::optional<QString> catalogMessage;
    bool showsEffort = false;
    bool canRefresh = false;
    bool groupsModelsByFamily = false;
    bool showsModelIDs = false;
    QString defaultModelSubtitle;
    bool showsDefaultModelRow = true;
    bool showsCustomModel = false;
    QStringList effortOptions;
    std::optional<QString> defaultEffort;
    std::optional<QString> selectedModelID;
    std::optional<QString> selectedEffort;
    bool disabled = false;
    QColor accent = QColor(0, 122, 255);

    bool operator==(const ModelPickerInputs&) const = default;
};

// The picker's own state and the rows of its model page. The host pushes its inputs with
// setInputs() and receives the user's choices through the handlers; every change it then makes
// comes back with the next inputs.
class ModelPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString modelTitle READ modelTitle NOTIFY changed)
    Q_PROPERTY(bool showsEffort READ showsEffort NOTIFY changed)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed)
    Q_PROPERTY(bool showsModelIDs READ showsModelIDs NOTIFY changed)
    Q_PROPERTY(bool showsCustomModel READ showsCustomModel NOTIFY changed)
    Q_PROPERTY(bool showsSearch READ showsSearch NOTIFY changed)
    Q_PROPERTY(bool disabled READ disabled NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY changed)
    Q_PROPERTY(bool showsModels READ showsModels NOTIFY changed)
    Q_PROPERTY(QString modelSearch READ modelSearch WRITE setModelSearch NOTIFY changed)
    Q_PROPERTY(QString effortTitle READ shownEffortTitle NOTIFY changed)
    Q_PROPERTY(int effortIndex READ effortIndex NOTIFY changed)
    Q_PROPERTY(int effortCount READ effortCount NOTIFY changed)
    Q_PROPERTY(QString singleEffortTitle READ singleEffortTitle NOTIFY changed)
    Q_PROPERTY(bool hasSelectedEffort READ hasSelectedEffort NOTIFY changed)
    Q_PROPERTY(double modelListHeight READ modelListHeight NOTIFY changed)
    Q_PROPERTY(double pageWidth READ pageWidth NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)

public:
    struct Handlers {
        std::function<void(std::optional<QString>)> setModel;
        std::function<void(std::optional<QString>)> setEffort;
        std::function<void()> refresh;
        std::function<void()> customModel;
    };

    explicit ModelPickerState(QObject* parent = nullptr);

    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }
    const ModelPickerInputs& inputs() const { return m_inputs; }
    void setInputs(const ModelPickerInputs& inputs);

    const QString& modelTitle() const { return m_inputs.modelTitle; }
    bool showsEffort() const { return m_inputs.showsEffort; }
    bool canRefresh() const { return m_inputs.canRefresh; }
    bool showsModelIDs() const { return m_inputs.showsModelIDs; }
    bool showsCustomModel() const { return m_inputs.showsCustomModel; }
    bool showsSearch() const { return m_inputs.options.size() >= 21; }
    bool disabled() const { return m_inputs.disabled; }
    QColor accent() const { return m_inputs.accent; }
    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);
    bool showsModels() const { return m_showsModels; }
    const QString& modelSearch() const { return m_modelSearch; }
    void setModelSearch(const QString& search);
    const std::optional<int>& previewEffortIndex() const { return m_previewEffortIndex; }
    const std::optional<OpenRouterFamily>& expandedFamily() const { return m_expandedFamily; }

    QList<ModelOption> visibleModels() const;
    int effortIndex() const;
    int effortCount() const { return int(m_inputs.effortOptions.size()); }
    QString shownEffortTitle() const;
    // The only effort's title, or "Par défaut" with none; shown instead of a scale.
    QString singleEffortTitle() const;
    bool hasSelectedEffort() const { return m_inputs.selectedEffort.has_value(); }
    double modelListHeight() const;
    double pageWidth() const;
    // The model page's list: maps with "kind" ("default", "model", "family", "noMatch",
    // "message"), "title", "modelID", "subtitle", "selected", "indented", "count", "expanded".
    QVariantList rows() const;
    QString accessibilityLabel() const;

    // The control's click: the effort page when efforts exist, else the model page.
    Q_INVOKABLE void open();
    Q_INVOKABLE void showModelPage();
    // `modelID` null or undefined: the default row.
    Q_INVOKABLE void pickModel(const QVariant& modelID);
    Q_INVOKABLE void toggleFamily(const QString& family);
    Q_INVOKABLE void resetEffort();
    Q_INVOKABLE void previewEffort(int index);
    Q_INVOKABLE void commitEffort(int index);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void customModel();

Q_SIGNALS:
    void changed();

private:
    void selectedModelDidChange();
    bool searchActive() const { return !m_modelSearch.isEmpty(); }

    ModelPickerInputs m_inputs;
    Handlers m_handlers;
    bool m_presented = false;
    bool m_showsModels = false;
    std::optional<int> m_previewEffortIndex;
    QString m_modelSearch;
    std::optional<OpenRouterFamily> m_expandedFamily;
};
