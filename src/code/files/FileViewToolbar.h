#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "code/pane/CodePane.h"

// The rules of the toolbar above the file views: the view menu, the change counts, the display
// options and which glyph buttons stand. Menu item ids are the title and the symbol joined by
// a NUL; choosing one acts on the pane.
class FileViewToolbarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CodePaneState* pane READ pane WRITE setPane NOTIFY changed)
    Q_PROPERTY(QString menuTitle READ menuTitle NOTIFY changed)
    Q_PROPERTY(QVariantList viewMenuItems READ viewMenuItems NOTIFY changed)
    Q_PROPERTY(QVariantList optionItems READ optionItems NOTIFY changed)
    Q_PROPERTY(bool showsCounts READ showsCounts NOTIFY changed)
    Q_PROPERTY(int additions READ additions NOTIFY changed)
    Q_PROPERTY(int deletions READ deletions NOTIFY changed)
    Q_PROPERTY(bool countsInexact READ countsInexact NOTIFY changed)
    // Glyph buttons after the options menu: symbol, label, selected, enabled, action (their key).
    Q_PROPERTY(QVariantList buttons READ buttons NOTIFY changed)

public:
    static constexpr double wideThreshold = 620;

    explicit FileViewToolbarState(QObject* parent = nullptr);

    CodePaneState* pane() const { return m_pane; }
    void setPane(CodePaneState* pane);

    QString menuTitle() const;
    QVariantList viewMenuItems() const;
    QVariantList optionItems() const;
    bool showsCounts() const;
    int additions() const;
    int deletions() const;
    bool countsInexact() const;
    QVariantList buttons() const;

    Q_INVOKABLE void chooseView(const QString& itemID);
    Q_INVOKABLE void chooseOption(const QString& itemID);
    // "search", "refresh", "files", "sort", "diffLayout", "tree".
    Q_INVOKABLE void press(const QString& action);

Q_SIGNALS:
    void changed();

private:
    void sortByChanges(bool sort);

    QPointer<CodePaneState> m_pane;
};
