#pragma once

// Shared pieces of the benchmarks that time the real window offscreen: a runtime that never
// answers (the bench feeds the live display itself), item lookup and frame timing.
#include "runtime/Runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <functional>

// A turn that runs until the bench ends: the live display is fed by hand.
class SilentRuntime final : public ChatRuntime {
public:
    void send(const QList<ChatMessage>&, const QList<ChatAttachment>&, const AttachmentPaths&,
              const std::optional<QString>&) override
    {
    }
    void cancel() override {}
    void stop() override {}
};

inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

struct Frames {
    QList<double> milliseconds;

    void print(const char* name) const
    {
        QList<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) { return sorted.isEmpty() ? 0 : sorted[qsizetype(q * (sorted.size() - 1))]; };
        std::printf("%-44s frames %5lld  median %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", name,
                    static_cast<long long>(sorted.size()), at(0.5), at(0.99), sorted.isEmpty() ? 0 : sorted.last());
    }
};

// Runs `work` (which dirties the scene) and waits for the frame that shows it.
inline double frame(QQuickWindow* window, const std::function<void()>& work)
{
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    work();
    window->requestUpdate();
    while (!swapped && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return double(timer.nsecsElapsed()) / 1e6;
}
