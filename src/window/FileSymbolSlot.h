#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Slot for the code pane's file symbols: until they exist every file shows as "doc".
class FileSymbolSlot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString symbol(const QString& fileName) const
    {
        Q_UNUSED(fileName);
        return QStringLiteral("doc");
    }
};
