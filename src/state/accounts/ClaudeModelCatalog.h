#pragma once

#include "model/AccountModels.h"

#include <QList>

// The models a Claude account offers, the same on every machine: the agent has no catalogue to ask.
namespace ClaudeModelCatalog {
// In menu order; none is marked default, so a chat without a model runs the agent's own default.
const QList<ModelOption>& options();
} // namespace ClaudeModelCatalog
