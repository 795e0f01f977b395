#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The nine tools as the agent sees them: names, English descriptions and argument schemas.
namespace deskhand::ToolCatalogue {

// Pixels of scrolling that make one wheel click (the desktop scrolls by clicks, not pixels).
constexpr int pixelsPerWheelClick = 50;

QJsonObject tool(const QString& name, const QString& description, const QJsonObject& properties,
                 const QStringList& required);
// The descriptions in list order, built once at start-up.
QJsonArray tools();

} // namespace deskhand::ToolCatalogue
