#pragma once

#include <QString>
#include <optional>

// An image produced by an image-mode turn, as stored on this machine; the runtimes only carry it.
struct GeneratedImageResult {
    QString path;
    QString mimeType;
    qint64 byteCount = 0;
    QString modelID;
    std::optional<QString> aspectRatio;
    std::optional<double> cost;

    bool operator==(const GeneratedImageResult&) const = default;
};
