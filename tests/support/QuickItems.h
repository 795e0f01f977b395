#pragma once

#include <QColor>
#include <QQuickItem>
#include <QString>
#include <functional>
#include <gtest/gtest.h>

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

// Whether the panel shadow beside `card` (its PanelShadowFrame) is black at 0.3 with `radius` of
// blur, laid `offsetY` below the card.
inline ::testing::AssertionResult castsPanelShadow(QQuickItem* card, double radius, double offsetY)
{
    if (!card) return ::testing::AssertionFailure() << "no card";
    QQuickItem* shadow = findItem(card->parentItem(), [](QQuickItem* item) { return item->inherits("PanelShadow"); });
    if (!shadow) return ::testing::AssertionFailure() << "the card has no shadow";
    const QColor color = shadow->property("color").value<QColor>();
    if (color != QColor::fromRgbF(0, 0, 0, 0.3f)) return ::testing::AssertionFailure() << "colour " << qPrintable(color.name(QColor::HexArgb));
    if (shadow->property("radius").toDouble() != radius)
        return ::testing::AssertionFailure() << "radius " << shadow->property("radius").toDouble();
    const QRectF cardRect = card->mapRectToScene(card->boundingRect());
    const QRectF expected = cardRect.adjusted(-radius, -radius + offsetY, radius, radius + offsetY);
    if (shadow->mapRectToScene(shadow->boundingRect()) != expected) return ::testing::AssertionFailure() << "misplaced";
    return ::testing::AssertionSuccess();
}
