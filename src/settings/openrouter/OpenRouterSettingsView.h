#pragma once

#include "model/AccountModels.h"
#include "runtime/openrouter/OpenRouterSupport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppModel;

// The OpenRouter tab of the settings: the key (saved, checked, revealed, cleared; a saved or
// cleared key reaches every OpenRouter account on every machine), the catalogue by family with a
// search, and the models ticked for the chats' pickers. Made afresh each time the tab shows.
// Main thread.
class OpenRouterSettingsViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString keyDraft READ keyDraft WRITE setKeyDraft NOTIFY keyChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY keyChanged)
    Q_PROPERTY(bool revealsKey READ revealsKey WRITE setRevealsKey NOTIFY keyChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY keyChanged)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY loadingChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(QStringList families READ families CONSTANT)
    Q_PROPERTY(QString family READ family WRITE selectFamily NOTIFY listChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY listChanged)
    Q_PROPERTY(QStringList enabledIDs READ enabledIDs NOTIFY listChanged)
    // {id, name, enabled} for each model of the family that matches the search.
    Q_PROPERTY(QVariantList familyModels READ familyModelRows NOTIFY listChanged)
    Q_PROPERTY(QString emptyListText READ emptyListText NOTIFY listChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY listChanged)

public:
    explicit OpenRouterSettingsViewState(QObject* parent = nullptr);

    AppModel* model() const;
    void setModel(AppModel* model);
    QObject* modelObject() const;
    void setModelObject(QObject* model);

    QString keyDraft() const { return m_keyDraft; }
    void setKeyDraft(const QString& draft);
    bool hasKey() const { return m_hasKey; }
    bool revealsKey() const { return m_revealsKey; }
    void setRevealsKey(bool reveals);
    bool canSave() const { return !m_keyDraft.trimmed().isEmpty(); }
    bool canRefresh() const { return m_hasKey && !m_isLoading; }
    QString status() const { return m_status; }
    bool isLoading() const { return m_isLoading; }

    QStringList families() const;
    QString family() const { return OpenRouterFamilies::rawText(m_family); }
    // A new family empties the search.
    void selectFamily(const QString& raw);
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    const QStringList& enabledIDs() const { return m_enabledIDs; }
    const QList<ModelOption>& catalog() const { return m_catalog; }
    // For measuring the filter without a service.
    void setCatalogForTesting(const QList<ModelOption>& catalog) { setCatalog(catalog); }
    QList<ModelOption> familyModels() const;
    QVariantList familyModelRows() const;
    QString emptyListText() const;
    QString countText() const;

    // The tab shows: the key file's text, the stored ticks, and the catalogue when there is a key.
    Q_INVOKABLE void appear();
    // The tab hides: the key leaves the field.
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void saveKey();
    Q_INVOKABLE void clearKey();
    // Single flight: a refresh asked for while one runs is dropped.
    Q_INVOKABLE void refreshCatalog(bool validate);
    // Ticks or unticks a model; the last ticked one stays.
    Q_INVOKABLE void toggle(const QString& id);

Q_SIGNALS:
    void modelChanged();
    void keyChanged();
    void statusChanged();
    void loadingChanged();
    void listChanged();

private:
    // The catalogue with each entry's family and folded name and id, worked out once per load
    // rather than at every keystroke.
    void setCatalog(const QList<ModelOption>& catalog);
    void setStatus(const QString& status);
    void reloadAccountModels();
    // Marks every OpenRouter account for key removal (or not), prepares it, stores the set.
    void spreadKeyChange(bool removal);
    QList<Account> openRouterAccounts() const;

    QPointer<AppModel> m_model;
    QString m_keyDraft;
    bool m_hasKey = false;
    bool m_revealsKey = false;
    QString m_status;
    bool m_isLoading = false;
    QList<ModelOption> m_catalog;
    QList<OpenRouterFamily> m_catalogFamilies;
    QStringList m_catalogSearchTexts;
    OpenRouterFamily m_family = OpenRouterFamily::deepseek;
    QString m_query;
    QStringList m_enabledIDs;
};
