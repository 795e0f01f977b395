#pragma once

#include "app/ExternalUrlOpener.h"
#include "app/ZudevApp.h"
#include "code/workspace/TurnReviewIndexCache.h"
#include "state/AppModelFixture.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "window/layout/ContentView.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <functional>

inline QPointF centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// The real main window on the real application model.
class ChatWindowTest : public AppModelTest {
protected:
    // Made after the sandbox's settings, so that it hears their changes (the appearance).
    std::unique_ptr<ZudevApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    QStringList warnings;
    QList<QUrl> opened;

    void SetUp() override
    {
        AppModelTest::SetUp();
        // The tests reuse chat and message identifiers for other turns.
        TurnReviewIndexCache::shared().clear();
        app = std::make_unique<ZudevApp>(nullptr);
        ExternalUrlOpener::setHandler([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }

    void TearDown() override
    {
        root.reset();
        engine.reset();
        app.reset();
        ExternalUrlOpener::setHandler({});
        AppModelTest::TearDown();
    }

    void openWindow(AppModel& model)
    {
        app->setModel(&model);
        engine = std::make_unique<QQmlEngine>();
        collectQmlWarnings(*engine, warnings);
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr) << qPrintable(component.errorString());
        window->resize(1440, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void closeWindow()
    {
        root.reset();
        engine.reset();
        window = nullptr;
    }

    QQuickItem* item(const QString& name) { return byName(window->contentItem(), name); }
    QQuickItem* transcript() { return item(QStringLiteral("transcript")); }
    double distanceFromBottom()
    {
        QQuickItem* list = transcript();
        return list->property("originY").toDouble() + list->property("contentHeight").toDouble() -
               list->property("contentY").toDouble() - list->height();
    }
    ContentViewState* view()
    {
        const auto viewOf = [](QQuickItem* candidate) {
            return qobject_cast<ContentViewState*>(candidate->property("view").value<QObject*>());
        };
        QQuickItem* found = findItem(window->contentItem(), [&](QQuickItem* candidate) { return viewOf(candidate); });
        return found ? viewOf(found) : nullptr;
    }
    // Waits with the manual clock moving on: the following's delays and the user's scrolling
    // window run on it.
    bool settles(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return waitWithClock(condition, timeoutMs);
    }
    // Lets the event loop and the manual clock run for `seconds` of the clock.
    void idle(double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            clock.advance(0.05);
            QTest::qWait(10);
        }
    }
    // The row's item, when the list has made it.
    QQuickItem* row(const QString& rowID) { return item(rowID); }
    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        const QPointer<QQuickItem> guarded(target);
        // Rows and columns place their children at the next polish: before it, a changed
        // neighbour leaves the target where it was drawn last.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        ASSERT_FALSE(guarded.isNull()) << "the item went away before the click";
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(target).toPoint());
    }
    // The window drawn after the images and highlights of the last change.
    QImage picture()
    {
        idle(0.5);
        window->grabWindow();
        idle(0.5);
        return window->grabWindow();
    }
};
