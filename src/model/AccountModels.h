#pragma once

#include "model/RawText.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The agent family of an account. The raw text is at once the stored form, the identity and
// the name shown.
enum class Provider { ravev, claude, openrouter };

QString rawText(Provider provider);
template <>
std::optional<Provider> fromRawText<Provider>(QStringView text);
// Every provider, in display order.
QList<Provider> allProviders();

struct Account {
    QString id;
    QString name;
    Provider provider = Provider::ravev;
    QString configDirectory;
    bool isDefault = false;

    bool operator==(const Account&) const = default;
};

// A machine: this computer when sshAlias is absent, else a remote host reached through ssh.
struct Host {
    QString id;
    QString name;
    std::optional<QString> sshAlias;
    QString workDirectory;

    bool operator==(const Host&) const = default;
};

// The sidebar settings of one folder on one machine.
struct ProjectConfiguration {
    QString hostID;
    QString directory;
    QString name;
    QStringList sourceDirectories;
    bool isPinned = false;
    QString section;
    bool isHidden = false;

    // hostID + ":" + directory, never split apart again (folders may hold colons).
    QString id() const { return hostID + QLatin1Char(':') + directory; }

    bool operator==(const ProjectConfiguration&) const = default;
};

// One entry of a model picker; built by the model catalogue, never stored.
struct ModelOption {
    QString id;
    QString name;
    bool isDefault = false;
    QStringList supportedReasoningEfforts;
    std::optional<QString> defaultReasoningEffort;

    bool operator==(const ModelOption&) const = default;
};
