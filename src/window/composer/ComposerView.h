#pragma once

#include "model/ChatModels.h"
#include "window/composer/ComposerAttachmentStrip.h"
#include "window/composer/ComposerCommands.h"
#include "window/composer/ComposerDictationService.h"
#include "window/composer/ComposerModelPicker.h"

#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AppModel;
class ComposerEditorController;
class QMimeData;

// Something that takes the attachments dropped on a drop target.
class ComposerDropReceiver {
public:
    virtual ~ComposerDropReceiver() = default;
    // True when at least one dropped item was taken.
    virtual bool receiveDroppedAttachments(const QMimeData& data) = 0;
};
Q_DECLARE_INTERFACE(ComposerDropReceiver, "Zudev.ComposerDropReceiver")

// The composer bar of one chat, under its transcript: its draft kept in step with the model,
// the enabling rule and the submission (send, queue, slash commands, image mode), dictation,
// the model control's values, the controls' places, and pastes, drops and the file panel.
// One per chat: switching chats makes a new one.
class ComposerViewState : public QObject, public ComposerDropReceiver {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(ComposerDropReceiver)

    Q_PROPERTY(AppModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY modelChanged)
    // The editor's controller: its last keystrokes are saved when the composer goes.
    Q_PROPERTY(ComposerEditorController* editor READ editor WRITE setEditor NOTIFY editorChanged)
    // The window's handling of "/goal": a function of the argument answering true when it took it.
    Q_PROPERTY(QJSValue slashGoalHandler READ slashGoalHandler WRITE setSlashGoalHandler)

    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(int editorResetToken READ editorResetToken NOTIFY textChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(bool queueEnabled READ queueEnabled NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString editorAccessibilityLabel READ editorAccessibilityLabel NOTIFY changed)
    Q_PROPERTY(int maxVisibleLines READ maxVisibleLines NOTIFY changed)
    Q_PROPERTY(ComposerAttachmentStripModel* attachments READ attachments CONSTANT)

    Q_PROPERTY(QVariantList slashSuggestions READ slashSuggestions NOTIFY changed)
    Q_PROPERTY(int slashSelection READ slashSelection NOTIFY changed)
    Q_PROPERTY(bool showsSlashMenu READ showsSlashMenu NOTIFY changed)
    Q_PROPERTY(bool showSlashHelp READ showSlashHelp WRITE setShowSlashHelp NOTIFY changed)
    Q_PROPERTY(QVariantList slashHelpLines READ slashHelpLines CONSTANT)
    Q_PROPERTY(QString slashError READ slashErrorValue NOTIFY changed)

    Q_PROPERTY(bool imageMode READ imageMode WRITE setImageMode NOTIFY changed)
    Q_PROPERTY(bool imageReady READ imageReady WRITE setImageReady NOTIFY changed)
    Q_PROPERTY(QString imageModelID READ imageModelID WRITE setImageModelID NOTIFY changed)
    Q_PROPERTY(QString imageAspectRatio READ imageAspectRatioValue WRITE setImageAspectRatioValue NOTIFY changed)

    Q_PROPERTY(ComposerDictationService* dictation READ dictation CONSTANT)
    Q_PROPERTY(bool dictating READ dictating NOTIFY changed)

    Q_PROPERTY(ModelPickerState* picker READ picker CONSTANT)
    Q_PROPERTY(QString selectedModelLabel READ selectedModelLabel NOTIFY changed)
    Q_PROPERTY(double modelMenuWidth READ modelMenuWidth NOTIFY changed)
    Q_PROPERTY(double modelControlWidth READ modelControlWidth NOTIFY changed)
    Q_PROPERTY(QString reviewCommentText READ reviewCommentText NOTIFY changed)
    // The accent colour the user chose, read when the composer is made.
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)

public:
    explicit ComposerViewState(QObject* parent = nullptr);
    ~ComposerViewState() override;

    AppModel* model() const;
    void setModel(AppModel* model);
    const QString& threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);
    ComposerEditorController* editor() const;
    void setEditor(ComposerEditorController* editor);
    // The window's "/goal" from C++; it goes before the QML handler.
    void setSlashGoal(std::function<bool(const QString&)> handler) { m_slashGoal = std::move(handler); }
    QJSValue slashGoalHandler() const { return m_slashGoalHandler; }
    void setSlashGoalHandler(const QJSValue& handler) { m_slashGoalHandler = handler; }
    // Tests: replaces the image-request rule.
    void setDirectImageRequest(std::function<bool(const QString&)> rule) { m_isDirectRequest = std::move(rule); }

    const QString& text() const { return m_text; }
    int editorResetToken() const { return m_editorResetToken; }
    bool canSend() const;
    bool busy() const;
    // The send button: canSend while no dictation runs. The queue button takes the same test.
    bool sendEnabled() const;
    bool queueEnabled() const { return sendEnabled(); }
    QString placeholder() const;
    QString editorAccessibilityLabel() const;
    int maxVisibleLines() const;
    ComposerAttachmentStripModel* attachments() const { return m_attachments; }

    QVariantList slashSuggestions() const;
    int slashSelection() const { return m_slashSelection; }
    bool slashMenuDismissed() const { return m_slashMenuDismissed; }
    bool showsSlashMenu() const;
    bool showSlashHelp() const { return m_showSlashHelp; }
    void setShowSlashHelp(bool show);
    QVariantList slashHelpLines() const;
    const std::optional<QString>& slashError() const { return m_slashError; }

    bool imageMode() const { return m_imageMode; }
    void setImageMode(bool on);
    bool imageModeDismissed() const { return m_imageModeDismissed; }
    bool imageReady() const { return m_imageReady; }
    void setImageReady(bool ready);
    const QString& imageModelID() const { return m_imageModelID; }
    void setImageModelID(const QString& id);
    const std::optional<QString>& imageAspectRatio() const { return m_imageAspectRatio; }

    ComposerDictationService* dictation() const { return m_dictation; }
    bool dictating() const;
    const QString& dictationPrefix() const { return m_dictationPrefix; }

    ModelPickerState* picker() const { return m_picker; }
    QString selectedModelLabel() const;
    double modelMenuWidth() const;
    double modelControlWidth() const;
    // The remark count's measured width, 0 without remarks.
    double reviewCommentTextWidth() const;
    // The narrowest picker that still shows its effort and chevron (no model name).
    double modelPickerFloor() const;
    int reviewCommentCount() const;
    QString reviewCommentText() const;
    QColor accentColor() const;

    // Return, Ctrl+Return, the send and queue buttons.
    Q_INVOKABLE void send();
    // The editor published its text.
    Q_INVOKABLE void editorDraftChanged(const QString& text);
    // The editor's hooks for the slash menu.
    Q_INVOKABLE bool slashArrow(int direction);
    Q_INVOKABLE bool slashEscape();
    Q_INVOKABLE void clickSlashRow(int row);
    // The microphone button.
    Q_INVOKABLE void toggleDictation();
    // Stops the selected chat's turn.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void removeAttachment(const QString& id);
    Q_INVOKABLE void addPasteboardImage();
    // The editor's paste of attachments: a URL names one file, none asks for the clipboard's
    // files, or else its image (`selection`: the X11 selection).
    Q_INVOKABLE void pasteAttachments(const QUrl& url, bool selection);
    Q_INVOKABLE void addLargeTextPaste(const QString& text);
    // The file panel's choice.
    Q_INVOKABLE void addFiles(const QList<QUrl>& urls);
    // Puts a pasted text back into the draft.
    Q_INVOKABLE void expandPastedTextAttachment(const QString& id);
    // The model control's custom-model button.
    Q_INVOKABLE void requestCustomModel();
    // The controls' frames in a box of this size: "attachment", "editor", "modelSlot", "remarks"
    // and "picker" (the model control's two parts, fitted to its slot), "microphone", "send",
    // each a rect.
    Q_INVOKABLE QVariantMap layoutFrames(double width, double height, double editorHeight) const;

    bool receiveDroppedAttachments(const QMimeData& data) override;

Q_SIGNALS:
    void modelChanged();
    void editorChanged();
    void textChanged();
    void changed();
    // The window opens its "Autre modèle" dialog for this chat with `text`.
    void customModelRequested(const QString& threadID, const QString& text);

private:
    struct ChatInputs;
    std::optional<ChatThread> thread() const;
    // The picker's width with this model title, for the chat's effort.
    double pickerWidth(const QString& modelTitle) const;
    bool isSelected() const;
    // Sets the text from any source, with the rules every change of it follows.
    void setText(const QString& text);
    void recordText(const QString& text);
    void resetEditor();
    void modelStateChanged(const QString& threadID);
    void refreshFromModel();
    void attachmentCopiesChanged();
    void refreshPicker();
    bool isDirectRequest(const QString& text) const;
    bool runSlashGoal(const QString& argument);
    void runSlashCommand(const ComposerSlash::Parsed& parsed);
    void openSlashHelp();
    void completeGoalCommand();
    void dictationTranscriptChanged();
    void addDroppedImage(const QByteArray& data, const QString& format, const QString& suggestedName);
    QString slashErrorValue() const { return m_slashError.value_or(QString()); }
    QString imageAspectRatioValue() const { return m_imageAspectRatio.value_or(QString()); }
    void setImageAspectRatioValue(const QString& ratio);
    std::optional<ImageGenerationRequest> imageRequest() const;

    QPointer<AppModel> m_model;
    QString m_threadID;
    QPointer<ComposerEditorController> m_editor;
    QJSValue m_slashGoalHandler;
    std::function<bool(const QString&)> m_slashGoal;
    std::function<bool(const QString&)> m_isDirectRequest;

    QString m_text;
    int m_editorResetToken = 0;
    bool m_shown = false;
    int m_lastLoadRevision = 0;
    int m_lastClearRevision = 0;
    ComposerAttachmentStripModel* m_attachments = nullptr;
    // A send asked for while files were still being copied.
    bool m_sendsWhenCopied = false;

    int m_slashSelection = 0;
    bool m_slashMenuDismissed = false;
    std::optional<QString> m_slashError;
    bool m_showSlashHelp = false;

    bool m_imageMode = false;
    bool m_imageModeDismissed = false;
    bool m_imageReady = false;
    QString m_imageModelID;
    std::optional<QString> m_imageAspectRatio;

    ComposerDictationService* m_dictation = nullptr;
    QString m_dictationPrefix;

    ModelPickerState* m_picker = nullptr;
};
