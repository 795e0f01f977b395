#pragma once

#include "code/workspace/TurnUndo.h"
#include "model/Models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AppModel;

// Where each finished turn's record is shown in the transcript.
namespace TranscriptTurnSummaries {
// A record without files, steps, activity lines or duration shows nothing.
bool isEmpty(const TurnChanges& changes);
// Keyed by the message that shows the record: the first assistant message after the turn's
// user message, or the user message itself when no answer follows it.
QHash<QString, TurnChanges> placements(const QList<ChatMessage>& messages,
                                       const QHash<QString, TurnChanges>& changes);
} // namespace TranscriptTurnSummaries

// A finished turn's card of changed files (TurnSummaryCard.qml): its texts, the rows shown, and
// the undo of the turn, prepared and applied off the main thread after a confirmation. Undo is
// held back while the chat runs a turn (the agent could write a file between undo's check and
// its swap), and only one undo runs in a project folder at a time.
class TurnSummaryCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant changes READ changes WRITE setChanges NOTIFY changesChanged)
    // The chat whose record it is: its host, folder and busy state decide the undo.
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY chatChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY chatChanged)
    Q_PROPERTY(QString appLanguage MEMBER m_appLanguage NOTIFY changesChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changesChanged)
    Q_PROPERTY(QString hoveredFilePath READ hoveredFilePath NOTIFY hoveredFilePathChanged)
    Q_PROPERTY(QString titleText READ titleText NOTIFY changesChanged)
    Q_PROPERTY(QString additionsText READ additionsText NOTIFY changesChanged)
    Q_PROPERTY(QString deletionsText READ deletionsText NOTIFY changesChanged)
    // Maps: path, symbol, additionsText, deletionsText.
    Q_PROPERTY(QVariantList shownFiles READ shownFiles NOTIFY changesChanged)
    Q_PROPERTY(bool showsExpansion READ showsExpansion NOTIFY changesChanged)
    Q_PROPERTY(QString expansionText READ expansionText NOTIFY changesChanged)
    Q_PROPERTY(QString openText READ openText NOTIFY changesChanged)
    Q_PROPERTY(bool undoOffered READ undoOffered NOTIFY chatChanged)
    Q_PROPERTY(bool undoEnabled READ undoEnabled NOTIFY undoChanged)
    Q_PROPERTY(bool preparingUndo READ preparingUndo NOTIFY undoChanged)
    Q_PROPERTY(bool undoComplete READ undoComplete NOTIFY undoChanged)
    // The prepared plan's preview while the confirmation shows; empty otherwise.
    Q_PROPERTY(bool confirming READ confirming NOTIFY undoChanged)
    Q_PROPERTY(QString undoPreview READ undoPreview NOTIFY undoChanged)
    Q_PROPERTY(QString undoError READ undoError NOTIFY undoChanged)

public:
    explicit TurnSummaryCardState(QObject* parent = nullptr);
    ~TurnSummaryCardState() override;

    QVariant changes() const;
    void setChanges(const QVariant& changes);
    void setChanges(const TurnChanges& changes);
    QObject* model() const;
    void setModel(QObject* model);
    QString threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);
    bool expanded() const { return m_expanded; }
    QString hoveredFilePath() const { return m_hoveredFilePath; }

    QString titleText() const;
    QString additionsText() const;
    QString deletionsText() const;
    QVariantList shownFiles() const;
    bool showsExpansion() const { return m_changes.files.size() >= 4; }
    QString expansionText() const;
    QString openText() const;
    // This machine's chat with a folder and both trees.
    bool undoOffered() const;
    bool undoEnabled() const;
    bool preparingUndo() const { return m_preparingUndo; }
    bool undoComplete() const { return m_undoComplete; }
    bool confirming() const { return m_undoPlan.has_value(); }
    QString undoPreview() const { return m_undoPlan ? m_undoPlan->preview() : QString(); }
    QString undoError() const { return m_undoError.value_or(QString()); }

    // The header's widths in a row `width` wide, from the natural widths of the title column and
    // of the buttons (`undo` 0 when it is not shown; `undoArrow` the undo button with its arrow
    // alone): the title and the open button keep their whole texts first, the undo button then
    // showing its arrow alone; in a row too narrow for that the open button shortens, down to a
    // floor where its text still starts, and only then the title.
    struct HeaderWidths {
        double title = 0;
        double undo = 0;
        double open = 0;
        bool undoArrowOnly = false;
        bool operator==(const HeaderWidths&) const = default;
    };
    static HeaderWidths fitHeader(double width, double title, double undo, double undoArrow, double open);
    // fitHeader for the view: "title", "undo", "open", "undoArrowOnly".
    Q_INVOKABLE QVariantMap headerWidths(double width, double title, double undo, double undoArrow, double open) const;
    // The first three files, or all of them when expanded or when there are three or fewer.
    static QList<TurnFileChange> shownFiles(const TurnChanges& changes, bool expanded);
    // True while an undo of this card or of another one runs in the folder.
    static bool folderIsBusy(const QString& directory);

    Q_INVOKABLE void toggleExpanded();
    Q_INVOKABLE void setHovered(const QString& path, bool hovering);
    // Undo button: prepares the plan, which the confirmation then shows.
    Q_INVOKABLE void undo();
    // "Annuler les modifications" in the confirmation.
    Q_INVOKABLE void confirmUndo();
    // "Conserver" or any other dismissal of the confirmation.
    Q_INVOKABLE void keep();
    // "OK" or any dismissal of the alert.
    Q_INVOKABLE void dismissError();

Q_SIGNALS:
    void changesChanged();
    void chatChanged();
    void hoveredFilePathChanged();
    void undoChanged();

private:
    std::optional<QString> preference() const;
    std::optional<Host> host() const;
    std::optional<QString> directory() const;
    bool chatIsBusy() const;
    void connectModel();
    // Runs `work` on a worker, holding the folder; `done` gets the error text, if any.
    void runInFolder(const QString& directory, std::function<void()> work,
                     std::function<void(const std::optional<QString>&)> done);

    TurnChanges m_changes;
    QPointer<AppModel> m_model;
    QString m_threadID;
    QMetaObject::Connection m_stateConnection;
    QMetaObject::Connection m_threadsConnection;
    QString m_appLanguage;
    bool m_expanded = false;
    QString m_hoveredFilePath;
    std::optional<TurnUndoPlan> m_undoPlan;
    std::optional<QString> m_undoError;
    bool m_preparingUndo = false;
    bool m_undoComplete = false;
};
