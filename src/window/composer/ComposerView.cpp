/*
 * Holds the state and actions of one chat's composer and passes them to QML through properties,
 * signals and invokable calls. Nothing is loaded until both a model and a chat id are set; the
 * first refresh then takes the draft from the model, and later ones update only the attachments
 * and the picker. A text change goes through setText(), which applies the slash menu and image
 * mode rules, and texts that start on this side are also written back as the chat's draft. send()
 * sorts a submission into slash command, image request, wait for copies, queued message or direct
 * message, and empties the draft once the model has taken it. Model signals come back through
 * revision counters, so a clear or reload is applied once.
 */
#include "window/composer/ComposerView.h"

#include "app/ZudevLocalization.h"
#include "platform/UserDefaults.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "settings/pages/Appearance.h"
#include "state/AppModel.h"
#include "window/composer/ComposerDropTarget.h"
#include "window/composer/ComposerLayout.h"
#include "window/composer/ComposerTextView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>
#include <cmath>

namespace {
// Spaces and line breaks alone do not count: " \n" answers false, " a" true. The text is walked as
// UCS-4, so a character made of two UTF-16 units is tested as one.
bool hasVisibleCharacter(const QString& text)
{
    for (const char32_t c : text.toUcs4())
        if (!QChar::isSpace(c) && !(c >= 0x0a && c <= 0x0d) && c != 0x85 && c != 0x2028 && c != 0x2029) return true;
    return false;
}

QString providerName(const std::optional<Account>& account)
{
    if (!account) return QStringLiteral("Zudev");
    switch (account->provider) {
    case Provider::ravev:
        return QStringLiteral("Ravev");
    case Provider::claude:
        return QStringLiteral("Claude");
    case Provider::openrouter:
        return QStringLiteral("OpenRouter");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a provider is added without a name here.
    return QStringLiteral("Zudev");
}

// QML then reads a frame as frame.x or frame.width.
QVariantMap rectMap(const QRectF& rect)
{
    return {{QStringLiteral("x"), rect.x()},
            {QStringLiteral("y"), rect.y()},
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()}};
}
} // namespace

ComposerViewState::ComposerViewState(QObject* parent)
    : QObject(parent),
      m_isDirectRequest(&ImageRequestIntent::isDirectRequest),
      m_attachments(new ComposerAttachmentStripModel(this)),
      m_dictation(new ComposerDictationService(this)),
      m_picker(new ModelPickerState(this))
{
    connect(m_dictation, &ComposerDictationService::stateChanged, this, &ComposerViewState::changed);
    connect(m_dictation, &ComposerDictationService::transcriptChanged, this,
            &ComposerViewState::dictationTranscriptChanged);
    // The handlers read m_model and m_threadID when they run, not when they are set, so they
    // follow a later change of either. A null model makes them do nothing.
    m_picker->setHandlers({
        [this](std::optional<QString> model) {
            if (m_model) m_model->setModel(model, m_threadID);
        },
        [this](std::optional<QString> effort) {
            if (m_model) m_model->setReasoningEffort(effort, m_threadID);
        },
        [this] {
            const std::optional<ChatThread> chat = thread();
            if (!m_model || !chat) return;
            m_model->invalidateRavevModels(chat->accountID, chat->hostID);
            m_model->loadRavevModels(chat->accountID, chat->hostID);
        },
        [this] { requestCustomModel(); },
    });
}

ComposerViewState::~ComposerViewState()
{
    // The last keystrokes of a burst still reach the chat's draft.
    if (m_editor && m_model) {
        const QString editorText = m_editor->editorText();
        // m_text holds only what the editor has published, so the editor can be ahead of it. Equal
        // texts need no write.
        if (editorText != m_text) m_model->updateComposerDraft(editorText, m_threadID);
    }
    // The dictation is abandoned, without waiting for its final transcript.
    m_dictation->abandon();
}

// Inputs

AppModel* ComposerViewState::model() const
{
    return m_model;
}

void ComposerViewState::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Without this the old model's signals would go on refreshing this composer.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::chatStateChanged, this, &ComposerViewState::modelStateChanged);
        connect(m_model, &AppModel::draftAttachmentsChanged, this, &ComposerViewState::refreshFromModel);
        connect(m_model, &AppModel::attachmentCopiesChanged, this, &ComposerViewState::attachmentCopiesChanged);
        connect(m_model, &AppModel::attachmentCopyFailed, this, [this](const QString& threadID) {
            // The message would go without the file the user meant to send: it waits for the user.
            if (threadID == m_threadID) m_sendsWhenCopied = false;
        });
        connect(m_model, &AppModel::threadsChanged, this, &ComposerViewState::refreshFromModel);
        connect(m_model, &AppModel::accountsChanged, this, &ComposerViewState::refreshFromModel);
        connect(m_model, &AppModel::ravevModelsChanged, this, &ComposerViewState::refreshFromModel);
        connect(m_model, &AppModel::selectedThreadIDChanged, this, &ComposerViewState::refreshFromModel);
    }
    Q_EMIT modelChanged();
    refreshFromModel();
}

// QML may set the id and the model in either order: refreshFromModel() does nothing until both are
// there.
void ComposerViewState::setThreadID(const QString& threadID)
{
    if (m_threadID == threadID) return;
    m_threadID = threadID;
    Q_EMIT modelChanged();
    refreshFromModel();
}

ComposerEditorController* ComposerViewState::editor() const
{
    return m_editor;
}

void ComposerViewState::setEditor(ComposerEditorController* editor)
{
    if (m_editor == editor) return;
    m_editor = editor;
    Q_EMIT editorChanged();
}

// Returns a copy, so a caller can keep it while the model's list changes. It is empty without a
// model, or when the list has no chat with this id.
std::optional<ChatThread> ComposerViewState::thread() const
{
    if (!m_model) return std::nullopt;
    for (const ChatThread& chat : m_model->threads())
        if (chat.id == m_threadID) return chat;
    return std::nullopt;
}

// The model's composer text and draft attachments are asked for without a chat id, so callers test
// this before treating them as this chat's own.
bool ComposerViewState::isSelected() const
{
    return m_model && m_model->selectedThreadID() == m_threadID;
}

void ComposerViewState::refreshFromModel()
{
    if (!m_model || m_threadID.isEmpty()) return;
    if (!m_shown) {
        // Shown: the draft as the model holds it, then the image-request rule.
        m_shown = true;
        const ChatState& state = m_model->chatState(m_threadID);
        // The revisions are noted at the moment the draft is read, so that modelStateChanged()
        // reacts only to later ones. With a load revision of 4 here, a signal that still finds 4
        // leaves the text alone, and 5 reloads it.
        m_lastLoadRevision = state.composerLoadRevision;
        m_lastClearRevision = state.composerClearRevision;
        setText(m_model->composer());
    }
    // While another chat is selected the strip keeps what it last showed, rather than taking that
    // chat's files.
    if (isSelected()) m_attachments->setAttachments(m_model->draftAttachments() + m_model->copyingAttachments());
    refreshPicker();
    Q_EMIT changed();
}

void ComposerViewState::attachmentCopiesChanged()
{
    refreshFromModel();
    if (m_sendsWhenCopied && m_model && !m_model->copiesAttachments(m_threadID)) {
        // Cleared before send(), so a copies signal raised during the send cannot start a second
        // one. send() goes through all its tests again, since the text, the selection or the mode
        // may have changed during the wait.
        m_sendsWhenCopied = false;
        send();
    }
}

void ComposerViewState::modelStateChanged(const QString& threadID)
{
    if (threadID != m_threadID || !m_model) return;
    const ChatState& state = m_model->chatState(m_threadID);
    // The clear is handled before the load: when one signal brings both, the loaded text is the
    // one that stays. Both use setText() and not recordText(), because the model is the source and
    // needs nothing written back.
    if (state.composerClearRevision != m_lastClearRevision) {
        m_lastClearRevision = state.composerClearRevision;
        setText(QString());
        resetEditor();
    }
    if (state.composerLoadRevision != m_lastLoadRevision) {
        m_lastLoadRevision = state.composerLoadRevision;
        // The editor follows its binding; it is not reset.
        if (isSelected()) setText(m_model->composer());
    }
    refreshPicker();
    Q_EMIT changed();
}

// Text

void ComposerViewState::setText(const QString& text)
{
    const bool changedText = m_text != text;
    m_text = text;
    // The error, the highlighted row and the Escape belong to the previous text: any new text
    // starts again at row 0 with the menu allowed.
    m_slashError.reset();
    m_slashSelection = 0;
    m_slashMenuDismissed = false;
    // A dismissal lasts until the text is empty. If the user turns image mode off on a request,
    // adding words to it leaves the mode off; after the text has been emptied, the next request
    // turns it on again. Emptying the text does not itself leave image mode.
    if (m_text.isEmpty()) m_imageModeDismissed = false;
    else if (!m_imageMode && !m_imageModeDismissed && isDirectRequest(m_text)) m_imageMode = true;
    // textChanged is kept for a real change, while changed is sent even for an equal text, since
    // the slash state above may have moved.
    if (changedText) Q_EMIT textChanged();
    Q_EMIT changed();
}

// For texts made here (slash commands, dictation, an expanded paste): the model has not seen them,
// so its draft is updated too.
void ComposerViewState::recordText(const QString& text)
{
    setText(text);
    if (m_model) m_model->updateComposerDraft(text, m_threadID);
}

void ComposerViewState::resetEditor()
{
    // The token changes even when the text is the same, so QML notices a reset that the text alone
    // would not show. textChanged is the notifier of both properties.
    ++m_editorResetToken;
    Q_EMIT textChanged();
}

// No resetEditor() here: the text comes from the editor, which already shows it.
void ComposerViewState::editorDraftChanged(const QString& text)
{
    setText(text);
    if (m_model) m_model->updateComposerDraft(text, m_threadID);
}

// An empty rule matches nothing, so image mode is then turned on only by hand.
bool ComposerViewState::isDirectRequest(const QString& text) const
{
    return m_isDirectRequest && m_isDirectRequest(text);
}

// Enabling

bool ComposerViewState::busy() const
{
    return m_model && m_model->isBusy(m_threadID);
}

bool ComposerViewState::canSend() const
{
    // A file still being copied counts: the send waits for it.
    const QList<DraftAttachment> attachments = m_model && isSelected()
        ? m_model->draftAttachments() + m_model->copyingAttachments()
        : QList<DraftAttachment>();
    if (m_imageMode) {
        // An image request needs its text, a model and the ready flag, and accepts only images as
        // attachments. all_of is true for an empty list, so a request without attachments passes.
        return m_imageReady && !m_imageModelID.isEmpty() && hasVisibleCharacter(m_text)
            && std::all_of(attachments.begin(), attachments.end(), [](const DraftAttachment& attachment) {
                   return attachment.mimeType.startsWith(QLatin1String("image/"));
               });
    }
    // One of the three is enough: blank text with no file and 0 remarks cannot be sent, but the
    // same with 1 remark can.
    return hasVisibleCharacter(m_text) || !attachments.isEmpty() || reviewCommentCount() > 0;
}

// Every state but idle counts, so sending stays disabled until the service is idle again, not just
// until stop() is called.
bool ComposerViewState::dictating() const
{
    return m_dictation->state() != ComposerDictationService::State::idle;
}

bool ComposerViewState::sendEnabled() const
{
    return canSend() && !dictating();
}

// Without a chat or an account the name falls back to "Zudev", so the sentence is never left with
// a gap.
QString ComposerViewState::placeholder() const
{
    const std::optional<ChatThread> chat = thread();
    const std::optional<Account> account = chat && m_model ? m_model->account(*chat) : std::nullopt;
    return ZudevLocalization::format(QStringLiteral("Travaillez avec %@"), {providerName(account)});
}

QString ComposerViewState::editorAccessibilityLabel() const
{
    return m_imageMode ? ZudevLocalization::string(QStringLiteral("Décris l’image à créer…")) : placeholder();
}

// A single attachment is enough to lower the limit from 12 lines to 8.
int ComposerViewState::maxVisibleLines() const
{
    return m_attachments->count() > 0 ? 8 : 12;
}

// Submission

std::optional<ImageGenerationRequest> ComposerViewState::imageRequest() const
{
    if (!m_imageMode) return std::nullopt;
    return ImageGenerationRequest{m_imageModelID, m_imageAspectRatio};
}

// The order of the tests matters. Dictation comes first because the text may still change, and
// slash commands come before anything that would send them as a message. The wait for copies comes
// before the busy test, so a queued message also has its files. Each early return leaves the draft
// in place, except for the slash commands that rewrite or empty it themselves.
void ComposerViewState::send()
{
    if (!m_model || !isSelected()) return;
    if (dictating()) {
        // Return while dictating only ends the dictation.
        m_dictation->stop();
        return;
    }
    const ComposerSlash::Submission slash = ComposerSlash::submission(m_text, m_slashSelection);
    switch (slash.kind) {
    case ComposerSlash::Submission::Kind::run:
        runSlashCommand(*slash.parsed);
        return;
    case ComposerSlash::Submission::Kind::unknown:
        m_slashError = ComposerSlash::unknownCommandText;
        Q_EMIT changed();
        return;
    case ComposerSlash::Submission::Kind::completeGoal:
        completeGoalCommand();
        return;
    case ComposerSlash::Submission::Kind::openHelp:
        openSlashHelp();
        return;
    case ComposerSlash::Submission::Kind::message:
        break;
    }
    if (!m_imageMode && isDirectRequest(m_text)) {
        // The first Return on an image request only turns image mode on.
        m_imageMode = true;
        Q_EMIT changed();
        return;
    }
    // attachmentCopiesChanged() calls send() again once the copies are done; a failed copy in this
    // chat cancels the wait.
    if (m_model->copiesAttachments(m_threadID)) {
        // Sent once every file has landed in the store.
        m_sendsWhenCopied = true;
        return;
    }
    if (busy()) {
        if (!canSend()) return;
        // A refusal by the queue leaves the draft and the image mode as they are, so the user can
        // try again.
        if (!m_model->queueComposerMessage(m_text, imageRequest())) return;
    } else if (m_imageMode) {
        if (!canSend()) return;
        m_model->sendMessage(m_model->composer(), m_threadID, true, {}, std::nullopt, imageRequest());
    } else {
        // An empty draft is refused by the model itself.
        m_model->sendMessage(m_model->composer(), m_threadID, true);
    }
    // The model empties its composer exactly when it took the message.
    if (!m_model->composer().isEmpty()) return;
    // Reached only once the message was taken. The next one starts outside image mode and needs a
    // new ready signal, while the chosen image model and ratio are kept. setText() is enough here,
    // as the model's own composer is already empty.
    m_imageMode = false;
    m_imageReady = false;
    m_imageModeDismissed = false;
    setText(QString());
    resetEditor();
}

// Slash commands

void ComposerViewState::runSlashCommand(const ComposerSlash::Parsed& parsed)
{
    if (parsed.command == ComposerSlashCommand::help) {
        m_showSlashHelp = true;
    } else if (!runSlashGoal(parsed.argument)) {
        // The window refused: the draft stays, and it reports why itself.
        return;
    }
    // A command is never sent as a message, so the model would keep "/goal …" as the draft unless
    // it is emptied here.
    recordText(QString());
    resetEditor();
    m_slashError.reset();
    Q_EMIT changed();
}

// The C++ handler wins over the QML one. With neither, the answer is false and the draft stays. A
// QML function that returns nothing gives undefined, which toBool() reads as a refusal.
bool ComposerViewState::runSlashGoal(const QString& argument)
{
    if (m_slashGoal) return m_slashGoal(argument);
    // The chat column owns the goal sheet and the goal's creation and edit.
    if (m_slashGoalHandler.isCallable()) return m_slashGoalHandler.call({argument}).toBool();
    return false;
}

void ComposerViewState::openSlashHelp()
{
    // Set before recordText(), whose changed signal then announces the help flag as well.
    m_showSlashHelp = true;
    recordText(QString());
    resetEditor();
}

void ComposerViewState::completeGoalCommand()
{
    // The caret stays at the end: the editor is not reset.
    recordText(QStringLiteral("/goal "));
}

// Built afresh from the text at each read. The highlight compares row numbers: with
// m_slashSelection at 1, only the second row is marked.
QVariantList ComposerViewState::slashSuggestions() const
{
    QVariantList rows;
    const QList<ComposerSlashCommand> offered = ComposerSlash::suggestions(m_text);
    for (qsizetype i = 0; i < offered.size(); ++i) {
        const ComposerSlashCommand command = offered.at(i);
        rows.append(QVariantMap{
            {QStringLiteral("command"), QStringLiteral("/") + ComposerSlash::rawText(command)},
            {QStringLiteral("description"), ComposerSlash::description(command)},
            {QStringLiteral("symbol"), ComposerSlash::symbol(command)},
            {QStringLiteral("highlighted"), i == m_slashSelection},
            {QStringLiteral("accessibilityLabel"),
             ZudevLocalization::string(QStringLiteral("/") + ComposerSlash::rawText(command) + QStringLiteral(", ")
                                       + ComposerSlash::description(command))},
        });
    }
    return rows;
}

// Escape hides the menu only until the next text change, because setText() clears the dismissal.
bool ComposerViewState::showsSlashMenu() const
{
    return !m_slashMenuDismissed && !ComposerSlash::suggestions(m_text).isEmpty();
}

void ComposerViewState::setShowSlashHelp(bool show)
{
    if (m_showSlashHelp == show) return;
    m_showSlashHelp = show;
    Q_EMIT changed();
}

QVariantList ComposerViewState::slashHelpLines() const
{
    QVariantList lines;
    for (const ComposerSlashCommand command : ComposerSlash::allCommands())
        lines.append(ZudevLocalization::string(QStringLiteral("/") + ComposerSlash::rawText(command)
                                               + QStringLiteral("  ·  ") + ComposerSlash::description(command)));
    return lines;
}

// The answer tells the editor whether the menu took the key: false when there is nothing to
// suggest or the menu was dismissed.
bool ComposerViewState::slashArrow(int direction)
{
    const qsizetype count = ComposerSlash::suggestions(m_text).size();
    if (count == 0 || m_slashMenuDismissed) return false;
    m_slashSelection = ComposerSlash::movedSelection(m_slashSelection, direction, int(count));
    Q_EMIT changed();
    return true;
}

// Hides the menu and leaves the text alone. A second Escape on the same text answers false.
bool ComposerViewState::slashEscape()
{
    if (ComposerSlash::suggestions(m_text).isEmpty() || m_slashMenuDismissed) return false;
    m_slashMenuDismissed = true;
    Q_EMIT changed();
    return true;
}

void ComposerViewState::clickSlashRow(int row)
{
    const QList<ComposerSlashCommand> offered = ComposerSlash::suggestions(m_text);
    // The row comes from QML and is checked against suggestions computed again here, since the
    // text may have changed after the rows were drawn.
    if (row < 0 || row >= offered.size()) return;
    const ComposerSlashCommand command = offered.at(row);
    // With the whole command already typed, a click acts like Return. Otherwise it does the row's
    // own step: from "/", the goal row gives "/goal " and waits for the argument.
    if (m_text == QStringLiteral("/") + ComposerSlash::rawText(command)) {
        send();
        return;
    }
    // Every command other than help is completed as a goal, so a new command needs its own branch
    // here.
    if (command == ComposerSlashCommand::help) openSlashHelp();
    else completeGoalCommand();
}

// Image mode

void ComposerViewState::setImageMode(bool on)
{
    if (m_imageMode == on) return;
    m_imageMode = on;
    // Switched off by hand: typing more of the same request leaves it off.
    if (!on && !m_text.isEmpty()) m_imageModeDismissed = true;
    Q_EMIT changed();
}

void ComposerViewState::setImageReady(bool ready)
{
    if (m_imageReady == ready) return;
    m_imageReady = ready;
    Q_EMIT changed();
}

void ComposerViewState::setImageModelID(const QString& id)
{
    if (m_imageModelID == id) return;
    m_imageModelID = id;
    Q_EMIT changed();
}

void ComposerViewState::setImageAspectRatioValue(const QString& ratio)
{
    // QML has no optional, so an empty string stands for no ratio, and the request then carries
    // none.
    const std::optional<QString> value = ratio.isEmpty() ? std::nullopt : std::optional<QString>(ratio);
    if (m_imageAspectRatio == value) return;
    m_imageAspectRatio = value;
    Q_EMIT changed();
}

// Dictation

void ComposerViewState::toggleDictation()
{
    if (dictating()) {
        m_dictation->stop();
        return;
    }
    // The text before the dictation is frozen, and each transcript is added to this prefix rather
    // than to the current text. "Bonjour" becomes the prefix "Bonjour ", and the transcripts "le"
    // then "le monde" give "Bonjour le" then "Bonjour le monde", without repeats.
    m_dictationPrefix = m_text;
    if (!m_text.isEmpty() && !m_text.back().isSpace()) m_dictationPrefix += u' ';
    m_dictation->start();
}

void ComposerViewState::dictationTranscriptChanged()
{
    const QString& transcript = m_dictation->transcript();
    // An empty transcript is skipped, otherwise it would put the bare prefix, with its added
    // space, over the draft.
    if (transcript.isEmpty() || !isSelected()) return;
    const QString text = m_dictationPrefix + transcript;
    recordText(text);
}

// Attachments

void ComposerViewState::removeAttachment(const QString& id)
{
    if (m_model) m_model->removeDraftAttachment(id);
}

void ComposerViewState::addPasteboardImage()
{
    if (m_model) m_model->addPasteboardImage(QGuiApplication::clipboard()->mimeData());
}

void ComposerViewState::pasteAttachments(const QUrl& url, bool selection)
{
    if (!m_model) return;
    if (!url.isEmpty()) {
        m_model->addAttachment(url);
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(selection ? QClipboard::Selection : QClipboard::Clipboard);
    // Only local files count: a copied web link leaves the list empty, and the clipboard is then
    // tried as an image.
    QList<QUrl> files;
    if (data)
        for (const QUrl& candidate : data->urls())
            if (candidate.isLocalFile()) files.append(candidate);
    // Files win over an image of the same clipboard.
    if (!files.isEmpty()) addFiles(files);
    else m_model->addPasteboardImage(data);
}

void ComposerViewState::addLargeTextPaste(const QString& text)
{
    if (m_model) m_model->addPastedTextAttachment(text);
}

void ComposerViewState::addFiles(const QList<QUrl>& urls)
{
    // Each failure is reported and the next file still added.
    if (m_model)
        for (const QUrl& url : urls) m_model->addAttachment(url);
}

void ComposerViewState::expandPastedTextAttachment(const QString& id)
{
    if (!m_model) return;
    const QList<DraftAttachment>& drafts = m_model->draftAttachments();
    const auto found = std::find_if(drafts.begin(), drafts.end(), [&](const DraftAttachment& a) { return a.id == id; });
    if (found == drafts.end() || !found->isPastedText()) return;
    // Copied because drafts refers to the model's own list, which the calls below may change.
    const DraftAttachment attachment = *found;
    QFile file(attachment.localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_model->setErrorText(QStringLiteral("Lecture impossible : ") + attachment.name);
        return;
    }
    // Stateless makes a UTF-8 sequence cut off at the end an error, instead of being held back for
    // a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a proxy that decodes only when converted to QString. The explicit type
    // makes that happen here; with auto, hasError() would be asked before anything was decoded.
    const QString pasted = decoder(file.readAll());
    if (decoder.hasError()) {
        // Kept as an attachment: nothing of it would reach the draft intact.
        m_model->setErrorText(QStringLiteral("Le texte collé n’est pas en UTF-8 : ") + attachment.name);
        return;
    }
    // The paste starts on its own line: "a" and "b" give "a\nb". An empty draft, or one that
    // already ends in a newline, gets nothing added.
    const QString separator = !m_text.isEmpty() && !m_text.endsWith(u'\n') ? QStringLiteral("\n") : QString();
    recordText(m_text + separator + pasted);
    // Removed last, once its text is in the draft; the failures above return earlier and keep the
    // attachment.
    m_model->removeDraftAttachment(id);
}

// Model control

void ComposerViewState::requestCustomModel()
{
    const std::optional<ChatThread> chat = thread();
    // The dialog starts from the chat's current model id, or from an empty text when the chat uses
    // the default.
    Q_EMIT customModelRequested(m_threadID, chat ? chat->model.value_or(QString()) : QString());
}

int ComposerViewState::reviewCommentCount() const
{
    return m_model ? int(m_model->chatState(m_threadID).reviewComments.size()) : 0;
}

// 1 gives "1 remarque", 3 gives "3 remarques". With 0 the text is empty, which also makes its
// width 0 and leaves the picker alone in the control.
QString ComposerViewState::reviewCommentText() const
{
    const int count = reviewCommentCount();
    if (count <= 0) return {};
    return QString::number(count) + (count == 1 ? QStringLiteral(" remarque") : QStringLiteral(" remarques"));
}

QString ComposerViewState::selectedModelLabel() const
{
    const std::optional<ChatThread> chat = thread();
    if (!m_model || !chat) return QStringLiteral("Modèle");
    const std::optional<Account> account = m_model->account(*chat);
    const QList<ModelOption> options = m_model->ravevModelOptions(chat->accountID, chat->hostID);
    if (chat->model) {
        for (const ModelOption& option : options)
            if (option.id == *chat->model) return option.name;
        // The chosen id can be missing from the list, for instance while the list is empty; a name
        // is then made from the id itself.
        return ComposerModelPicker::readableModelName(*chat->model);
    }
    // Without a chosen model the label is the default option's name. Claude skips this search and
    // has its own fixed label below; another provider with no default option shows its provider
    // name.
    if (account && account->provider != Provider::claude) {
        for (const ModelOption& option : options)
            if (option.isDefault) return option.name;
    }
    if (!account) return QStringLiteral("Modèle");
    if (account->provider == Provider::claude) return QStringLiteral("Claude par défaut");
    return providerName(account);
}

QColor ComposerViewState::accentColor() const
{
    const UserDefaults& defaults = UserDefaults::shared();
    // Without stored settings this resolves "blue" with an empty hex value.
    return resolvedAccentColor(defaults.string(QStringLiteral("accent")).value_or(QStringLiteral("blue")),
                               defaults.string(QStringLiteral("accentHex")).value_or(QString()));
}

double ComposerViewState::modelMenuWidth() const
{
    // Image mode has a fixed width, so a change of the chat's model name does not move the
    // controls.
    return m_imageMode ? 142 : pickerWidth(selectedModelLabel());
}

// Measured with the chat's own effort, or the default one if none was chosen. Without a chat there
// is no effort to make room for.
double ComposerViewState::pickerWidth(const QString& modelTitle) const
{
    const std::optional<ChatThread> chat = thread();
    if (!m_model || !chat) return ComposerModelPicker::controlWidth(modelTitle, std::nullopt, false);
    const std::optional<QString> effort = m_model->reasoningEffort(chat->id);
    return ComposerModelPicker::controlWidth(
        modelTitle, effort ? effort : m_model->defaultReasoningEffort(chat->accountID, chat->hostID, chat->model),
        !m_model->effortOptions(chat->accountID, chat->hostID, chat->model).isEmpty());
}

double ComposerViewState::modelControlWidth() const
{
    const double remarks = reviewCommentTextWidth();
    // The extra 5 is added only when there are remarks: 60 of remarks and a menu of 142 give 207,
    // no remarks give 142.
    return remarks > 0 ? remarks + modelMenuWidth() + 5 : modelMenuWidth();
}

double ComposerViewState::reviewCommentTextWidth() const
{
    const QString remarks = reviewCommentText();
    if (remarks.isEmpty()) return 0;
    QFont font;
    font.setPixelSize(10);
    // Rounded up so that the last glyph is not cut: 52.3 becomes 53.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(remarks));
}

double ComposerViewState::modelPickerFloor() const
{
    // In image mode the floor equals the full width, so the picker has no room to shrink.
    // Otherwise an empty title leaves just the parts beside the name.
    return m_imageMode ? modelMenuWidth() : pickerWidth(QString());
}

void ComposerViewState::refreshPicker()
{
    const std::optional<ChatThread> chat = thread();
    // When the chat is not in the model's list, the picker keeps its last inputs.
    if (!m_model || !chat) return;
    const std::optional<Account> account = m_model->account(*chat);
    const std::optional<Provider> provider = account ? std::optional<Provider>(account->provider) : std::nullopt;
    ModelPickerInputs inputs;
    inputs.modelTitle = selectedModelLabel();
    inputs.options = m_model->ravevModelOptions(chat->accountID, chat->hostID);
    // The catalog error recorded for this account and host, or the loading text when there is
    // none.
    inputs.catalogMessage = m_model->ravevModelErrors().value(AppModel::modelKey(chat->accountID, chat->hostID),
                                                              QStringLiteral("Chargement des modèles…"));
    inputs.effortOptions = m_model->effortOptions(chat->accountID, chat->hostID, chat->model);
    inputs.showsEffort = !inputs.effortOptions.isEmpty();
    // An empty provider equals none of these values. A chat without an account therefore gets no
    // refresh, hides the model ids, takes the general subtitle and still offers a custom model.
    inputs.canRefresh = provider == Provider::ravev || provider == Provider::openrouter;
    inputs.groupsModelsByFamily = false;
    inputs.showsModelIDs = provider == Provider::openrouter;
    inputs.defaultModelSubtitle = provider == Provider::claude ? QStringLiteral("Modèle du compte Claude")
        : provider == Provider::openrouter                     ? QStringLiteral("Premier modèle sélectionné")
                                                               : QStringLiteral("Ensemble de modèles recommandé");
    inputs.showsDefaultModelRow = true;
    inputs.showsCustomModel = provider != Provider::openrouter;
    inputs.defaultEffort = m_model->defaultReasoningEffort(chat->accountID, chat->hostID, chat->model);
    inputs.selectedModelID = chat->model;
    inputs.selectedEffort = m_model->reasoningEffort(chat->id);
    m_picker->setInputs(inputs);
}

QVariantMap ComposerViewState::layoutFrames(double width, double height, double editorHeight) const
{
    const ComposerLayoutGeometry::Frames frames =
        ComposerLayoutGeometry::place(QRectF(0, 0, width, height), editorHeight, modelControlWidth(), busy());
    // The second step needs the first: place() gives the model slot from the wanted width, then
    // the remarks and the picker are fitted into the slot actually granted.
    const ComposerLayoutGeometry::ModelControl control = ComposerLayoutGeometry::fitModelControl(
        frames.modelSlot, reviewCommentTextWidth(), modelMenuWidth(), modelPickerFloor());
    return {{QStringLiteral("attachment"), rectMap(frames.attachment)},
            {QStringLiteral("editor"), rectMap(frames.editor)},
            {QStringLiteral("modelSlot"), rectMap(frames.modelSlot)},
            {QStringLiteral("remarks"), rectMap(control.remarks)},
            {QStringLiteral("picker"), rectMap(control.picker)},
            {QStringLiteral("microphone"), rectMap(frames.microphone)},
            {QStringLiteral("send"), rectMap(frames.send)}};
}

void ComposerViewState::stop()
{
    if (m_model) m_model->stopSelected();
}

// Drops

bool ComposerViewState::receiveDroppedAttachments(const QMimeData& data)
{
    const QList<ComposerDrop::Item> items = ComposerDrop::read(data);
    if (items.isEmpty() || !m_model) return false;
    for (const ComposerDrop::Item& item : items) {
        // Asked again for each item, because the model's add calls name no chat: an item is added
        // only while this chat is the selected one.
        if (!isSelected()) continue;
        if (item.kind == ComposerDrop::Item::Kind::file) m_model->addAttachment(item.url);
        else addDroppedImage(item.data, item.format, item.suggestedName);
    }
    return true;
}

// m_model must be set, which receiveDroppedAttachments() has already checked. The closure holds
// its own copies and not this object, so it can run after the composer is gone.
void ComposerViewState::addDroppedImage(const QByteArray& data, const QString& format, const QString& suggestedName)
{
    const QString name = ComposerDrop::fileName(suggestedName, format);
    const QString temporaryFolder = QDir::tempPath();
    // Written, copied into the store and its folder removed in one go on the copy worker; the
    // model drops it if the chat was left meanwhile.
    m_model->addDraftAttachment(
        [data, name, temporaryFolder] { return ComposerDrop::storeImage(data, name, temporaryFolder); });
}
