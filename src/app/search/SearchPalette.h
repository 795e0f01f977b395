#pragma once

#include "state/chats/SearchIndex.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

class AppModel;

// The palette's result list: the "PROJETS" heading and its rows, then "CHATS" and its rows.
// Headings take no position: a row's `position` counts projects first, then chats, as the
// selection does. Rows are made when the list asks for them, so thousands of matches cost
// only the rows on screen.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the search palette")

public:
    enum class Kind { heading, project, thread };

    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        DetailRole,
        IconRole,
        ScrollIDRole,
        PositionRole,
        SelectedRole,
    };

    explicit SearchResultsModel(QObject* parent = nullptr);

    // `chatIcon` names the symbol of a chat's row.
    void setMatches(SearchMatches matches, std::function<QString(const ChatThread&)> chatIcon);
    void setSelectedPosition(int position);
    // The list row of a selection position; -1 when none has it.
    int listIndex(int position) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // What list row `row` shows: its kind and selection position (-1 for a heading).
    std::pair<Kind, int> locate(int row) const;

    SearchMatches m_matches;
    std::function<QString(const ChatThread&)> m_chatIcon;
    int m_selectedPosition = -1;
};

// The state and rules of the quick-search palette (SearchPalette.qml): the published query,
// the matches of the model's search index, the selection moved by the arrow keys, and what
// Return or a click opens. A fresh palette is made each time it is shown.
class SearchPaletteState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    // The field's published text.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    // The row last reached with an arrow key, -1 when none: the list scrolls it to the centre.
    Q_PROPERTY(int keyboardSelection READ keyboardSelection NOTIFY selectionChanged)
    Q_PROPERTY(SearchResultsModel* results READ results CONSTANT)
    // "hint" (blank query), "empty" (nothing matches) or "results".
    Q_PROPERTY(QString display READ display NOTIFY resultsChanged)
    Q_PROPERTY(double resultsHeight READ resultsHeight NOTIFY resultsChanged)

public:
    explicit SearchPaletteState(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    QString searchText() const { return m_searchText; }
    // A new text puts the selection back on the first row and the list back to its top.
    void setSearchText(const QString& text);
    int selectedIndex() const { return m_selectedIndex; }
    int keyboardSelection() const { return m_keyboardSelection; }
    SearchResultsModel* results() const { return m_results; }
    QString display() const;
    double resultsHeight() const;
    // The matches for the current text and index; empty for a blank text, without asking the index.
    SearchMatches matches() const;

    // 58 for a blank query or no match; else 39 per row, 29 per section, 16, at most 440.
    static double resultsHeight(bool blankQuery, int projects, int threads);
    // The panel: at most 520 wide, its top where a 504-high panel would be centred, ≥ 16.
    Q_INVOKABLE static double panelWidth(double windowWidth);
    Q_INVOKABLE static double panelTop(double windowHeight);

    // Down (+1) and Up (−1), wrapping; nothing without rows.
    Q_INVOKABLE void moveSelection(int step);
    // Return: opens the selected row.
    Q_INVOKABLE void activateSelection();
    // A click on the row at `position`; the selection stays where it was.
    Q_INVOKABLE void activate(int position);
    // The list row the keyboard selection names, -1 when none.
    Q_INVOKABLE int keyboardListIndex() const;

Q_SIGNALS:
    void modelChanged();
    void searchTextChanged();
    void selectionChanged();
    void resultsChanged();
    // The palette asks to be closed.
    void closeRequested();
    // A project without chats was opened: start a chat in it (its key, machine and folder).
    void newChatRequested(const QString& projectID, const QString& hostID, const QString& directory);

private:
    void refresh();

    QPointer<AppModel> m_model;
    QMetaObject::Connection m_indexConnection;
    QString m_searchText;
    int m_selectedIndex = 0;
    int m_keyboardSelection = -1;
    SearchResultsModel* m_results = nullptr;
    int m_projectCount = 0;
    int m_threadCount = 0;
};
