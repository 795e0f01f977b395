#pragma once

#include <QQuickItem>
#include <QString>
#include <functional>

// The first item of the visual tree under `root`, itself included, that matches; depth first.
// Popups' contents are found too, their overlay being an item of the window's tree.
inline QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches)
{
    if (!root) return nullptr;
    if (matches(root)) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, matches)) return found;
    return nullptr;
}

// The first visible item of that object name.
inline QQuickItem* byName(QQuickItem* root, const QString& name)
{
    return findItem(root, [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
}
