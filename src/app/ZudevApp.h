#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

class LocalizableTranslator;
class QQmlEngine;
class QJSEngine;
class QWindow;

// The application: the interface settings "appearance" and "appLanguage", the resolved colour
// scheme and language, the menu commands, the one window's setup and the shutdown work.
// One instance per process, made by main() before the window; QML reaches it as `ZudevApp`.
class ZudevApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY appLanguageChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QString language READ language NOTIFY appLanguageChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY darkChanged)
    // The desktop asked for still interfaces: spinners stand still.
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // The application model, once it exists; views show nothing of it before.
    Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)

public:
    explicit ZudevApp(QObject* parent = nullptr);
    ~ZudevApp() override;

    static ZudevApp* instance();
    static ZudevApp* create(QQmlEngine*, QJSEngine*);

    QString appearance() const;
    void setAppearance(const QString& appearance);
    QString appLanguage() const;
    void setAppLanguage(const QString& language);
    bool dark() const;
    // "fr", "en" or "zh-Hans".
    QString language() const;
    QColor windowBackground() const { return windowBackgroundColor(dark()); }
    QObject* model() const { return m_model; }
    void setModel(QObject* model);

    // The desktop's colour scheme, for the "system" appearance.
    void setSystemDark(bool dark);
    bool systemDark() const { return m_systemDark; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    // "dark" and "light" force a scheme; "system", empty or anything else follows the desktop.
    static bool prefersDark(const QString& appearance, bool systemDark);
    // Grey 41 in dark appearance, grey 249 otherwise.
    static QColor windowBackgroundColor(bool dark);

    // The menu commands: each posts its notification and does nothing else.
    Q_INVOKABLE void newChatCommand();
    Q_INVOKABLE void searchCommand();
    // The translation of `key` filled with `arguments`, in the current language.
    Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments) const;

    // Sets the window up once: background, and the visible area of its screen unless it is in
    // full screen. Later calls do nothing, so a window the user resized keeps its size.
    void configureWindow(QWindow* window);
    // Shutdown: what must reach the disk before the process ends.
    void applicationWillTerminate();

Q_SIGNALS:
    void appearanceChanged();
    void appLanguageChanged();
    void darkChanged();
    void modelChanged();
    void reduceMotionChanged();

private:
    void settingChanged(const QString& key);
    void installTranslator();

    bool m_systemDark = false;
    bool m_lastDark = false;
    bool m_reduceMotion = false;
    QPointer<QObject> m_model;
    std::unique_ptr<LocalizableTranslator> m_translator;
    QPointer<QWindow> m_configuredWindow;
};
