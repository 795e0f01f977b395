/*
 * Checks when a QML loader creates and releases its view, by switching its wanted flag on, off and
 * on again. The same sequence runs with and without keep, each time on a fresh loader, and the
 * identity of the view tells a kept object from a new one.
 */
#include "app/ZudevApp.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

namespace {
// A view made from its file when wanted: dropped when no longer wanted, or kept with `keep`; a
// bare file name is found beside the module's views, whatever file declares the loader.
TEST(OnDemandLoader, MakesItsViewWhenWantedAndDropsItUnlessKept)
{
    ZudevApp app{nullptr};
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const struct {
        const char* name;
        const char* keep;
        bool keptWhenUnwanted;
    } cases[] = {
        {"dropped", "false", false},
        {"kept", "true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport Zudev\nItem {\n"
                                     "  OnDemandLoader { objectName: 'loader'; keep: ")
                              + c.keep + "; address: 'SidebarBusyDot.qml'; initialProperties: ({tone: 'red'}) } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        ASSERT_NE(root, nullptr) << qPrintable(component.errorString());
        QObject* loader = root->findChild<QObject*>(QStringLiteral("loader"));
        ASSERT_NE(loader, nullptr);
        const auto view = [&] { return loader->property("item").value<QObject*>(); };
        EXPECT_EQ(view(), nullptr) << "nothing is made before it is wanted";

        loader->setProperty("wanted", true);
        // Read straight after the flag is set, so the view must be created within that write. The
        // guarded pointer clears itself if the view is destroyed.
        const QPointer<QObject> made = view();
        ASSERT_NE(made, nullptr) << "the file is found beside the loader's own";
        EXPECT_EQ(made->property("tone").value<QColor>(), QColor(Qt::red)) << "with its initial properties";

        loader->setProperty("wanted", false);
        // The second operand matters when the view is dropped: both pointers may then be null and
        // compare equal, which must not count as kept.
        EXPECT_EQ(view() == made.data() && made, c.keptWhenUnwanted);
        loader->setProperty("wanted", true);
        ASSERT_NE(view(), nullptr);
        // A destroyed view leaves the guarded pointer null, so a new view that reuses the old
        // address is still seen as different.
        EXPECT_EQ(view() == made.data(), c.keptWhenUnwanted) << "a view not kept is made afresh";
    }
}
} // namespace
